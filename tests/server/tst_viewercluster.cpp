// Viewers on two course server instances that share one PostgreSQL database:
// E点, codes, streams at once, revocations, disabled viewers, removed devices
// and ended sessions hold across the instances.
#include <QJsonArray>
#include <QtTest>
#include <atomic>
#include <thread>
#include <vector>
#include "devicekey.h"
#include "viewerfixture.h"

namespace {

// Runs `work(i)` for i in [0, count) on threads of their own, let go together.
void at_once(int count, const std::function<void(int)>& work) {
    // The starting line: each thread counts itself in and waits until the count is full, so that
    // the calls overlap as far as the scheduler allows.
    std::atomic<int> ready{0};
    std::vector<std::thread> threads;
    // Each thread gets its own copy of i, as the loop goes on changing it. The rest is captured by
    // reference, which holds because the threads are joined before the function returns.
    for (int i = 0; i < count; ++i)
        threads.emplace_back([&, i] {
            // Yielding while waiting lets threads that have not yet counted themselves in get a
            // processor, even with 100 threads on a few cores.
            ++ready;
            while (ready.load() < count) std::this_thread::yield();
            // This runs off the main thread, so callers store what they get and make their checks
            // after the join.
            work(i);
        });
    for (auto& t : threads) t.join();
}

// The name is the caller's to keep unique: a name already taken would be refused with 409, the
// same status as a used code.
QJsonObject redemption(const QString& code, const QString& name) {
    return {{"code", code}, {"name", name}, {"password", TestServer::password_digest("pass")}};
}

}  // namespace

// The tests run in the order of declaration, and the first one counts whole tables, so a test that
// redeems codes or gives grants must not be placed before it.
class TestViewerCluster : public QObject {
    Q_OBJECT

    // Made once the environment asks for PostgreSQL.
    std::unique_ptr<TestServer> first, second;
    // Set up on the first instance, so the publisher's calls go there; on_second is the way to the
    // other one.
    ViewerFixture f;
    std::unique_ptr<ApiClient> on_second;

    // A refused request gives an empty list, so a caller should check the size before it takes
    // codes by index.
    QStringList make_codes(int count) {
        QStringList codes;
        const ApiReply made = f.publisher(
            "/api/viewers/codes/make",
            QJsonObject{{"node_uuid", f.course_a}, {"count", count}, {"days", 30}, {"device_limit", 2}});
        for (const auto& code : made.data()["codes"].toArray()) codes << code.toString();
        return codes;
    }
    // Even numbers go to the first instance and odd ones to the second, so 100 calls split 50 and
    // 50.
    int instance_port(int i) const { return i % 2 == 0 ? first->port() : second->port(); }

private slots:
    void initTestCase() {
        // Set before either server object is made, since the database is chosen from the
        // environment.
        qputenv("UTO_TEST_DB", "postgresql");
        qunsetenv("UTO_TEST_INSTANCES");
        first = std::make_unique<TestServer>();
        second = std::make_unique<TestServer>();
        // Done before either instance is started, so that both work on one database from their
        // first request.
        second->share_store_of(*first);
        QString error;
        QVERIFY2(f.set_up(*first, 50, error), qPrintable(error));
        // The instances seal content keys under one server key.
        second->set_options({"--key-file", first->key_file()});
        // The key file is named before this start. A second instance with a key of its own could
        // not open what the first has sealed.
        QVERIFY2(second->start(), qPrintable(second->error()));
        on_second = std::make_unique<ApiClient>(second->port());
    }

    // 100 codes redeemed at once, half on each instance, against 50 E点:
    // exactly 50 succeed, each with its viewer and grant, and the count ends
    // at 0, never below; the codes refused stay unused.
    void points_hold_across_instances() {
        const QStringList codes = make_codes(100);
        QCOMPARE(codes.size(), 100);
        // Sized beforehand, with one element per thread, so the threads write without a lock and
        // the vector never moves.
        std::vector<int> statuses(100, 0);
        at_once(100, [&](int i) {
            // Each call has a client of its own, so no connection is shared and no request queues
            // behind another.
            ApiClient api(instance_port(i));
            statuses[static_cast<size_t>(i)] =
                api.post("/api/watch/redeem", redemption(codes[i], QString("many%1").arg(i))).status;
        });
        // Any status besides 200 and 402 shows up in the failure message with its count, such as "
        // 409: 1".
        QMap<int, int> tally;
        for (int status : statuses) ++tally[status];
        QString seen;
        for (auto it = tally.begin(); it != tally.end(); ++it)
            seen += QString(" %1: %2").arg(it.key()).arg(it.value());
        QVERIFY2(tally.value(200) == 50 && tally.value(402) == 50, qPrintable(seen));
        // 50 points less 50 used is 0. Overspending by one would give -1 here, even if the replies
        // looked right.
        QCOMPARE(
            first->query(QString("SELECT total_count - used_count FROM products WHERE account_id = %1 AND "
                                 "product_type = 3000")
                             .arg(f.account)),
            QList<QStringList>{{"0"}});
        // Counts the whole table, which works because no code has been redeemed before this test.
        // The count of grants below rests on the same order.
        QCOMPARE(first->query("SELECT COUNT(*) FROM access_codes WHERE redeemed_at <> 0"),
                 QList<QStringList>{{"50"}});
        QCOMPARE(first->query("SELECT COUNT(*) FROM viewers WHERE name LIKE 'many%'"),
                 QList<QStringList>{{"50"}});
        QCOMPARE(first->query("SELECT COUNT(*) FROM grants"), QList<QStringList>{{"50"}});
        // The points are down to 0 now, so the tests that follow get 1000 more for their own codes
        // and grants.
        QVERIFY(first->execute(
            QString("UPDATE products SET total_count = total_count + 1000 WHERE account_id = %1 AND "
                    "product_type = 3000")
                .arg(f.account)));
    }

    // One code sent to both instances at the same moment is used once.
    void a_code_redeemed_twice_at_once() {
        const QStringList codes = make_codes(8);
        for (int round = 0; round < codes.size(); ++round) {
            std::vector<int> statuses(2, 0);
            // The two names differ, as in "twice3-0" and "twice3-1", so a 409 can come only from
            // the code and not from a name already taken.
            at_once(2, [&](int i) {
                ApiClient api(instance_port(i));
                statuses[static_cast<size_t>(i)] =
                    api.post("/api/watch/redeem",
                             redemption(codes[round], QString("twice%1-%2").arg(round).arg(i)))
                        .status;
            });
            // Either instance may win, so the statuses are sorted before they are compared.
            std::sort(statuses.begin(), statuses.end());
            QCOMPARE(statuses, (std::vector<int>{200, 409}));
        }
        QCOMPARE(first->query("SELECT COUNT(*) FROM viewers WHERE name LIKE 'twice%'"),
                 QList<QStringList>{{"8"}});
    }

    // A licence asked on the other instance still ends the first stream, and
    // every instance refuses its renewal.
    void streams_at_once_across_instances() {
        const TestViewer viewer = f.add_viewer("streamer");
        f.grant(viewer, f.course_a);
        DeviceKey laptop, phone;
        const ApiReply first_stream = f.licence(viewer, f.video_a, laptop);
        QCOMPARE(first_stream.status, 200);
        // Renewal works before the second licence is asked, so the 409 below is the doing of that
        // licence.
        QCOMPARE(f.renew(viewer, first_stream, laptop).status, 200);
        const ApiReply second_stream = on_second->post(
            "/api/watch/licence",
            QJsonObject{{"video_uuid", f.video_a}, {"device_key", phone.public_base64()}}, viewer.token);
        QCOMPARE(second_stream.status, 200);
        const QJsonObject laptops = first_stream.data()["licence"].toObject();
        // Spelled out here because it is sent to the second instance, while the fixture's own
        // renew helper speaks through the fixture's connection.
        const QJsonObject renewal{
            {"video_uuid", f.video_a}, {"licence_id", laptops["id"]}, {"device_key", laptop.public_base64()}};
        QCOMPARE(on_second->post("/api/watch/licence/renew", renewal, viewer.token).status, 409);
        QCOMPARE(f.renew(viewer, first_stream, laptop).status, 409);
        // The licence given by the second instance is renewed by way of the fixture, so it too is
        // known beyond the instance that gave it.
        QCOMPARE(f.renew(viewer, second_stream, phone).status, 200);
    }

    // Streams asked at once on both instances: the viewer's limit of one
    // leaves exactly one of them live.
    void streams_asked_at_once() {
        const TestViewer viewer = f.add_viewer("racer");
        f.grant(viewer, f.course_a, 0, 10);
        for (int round = 0; round < 4; ++round) {
            // Fresh keys in each round: four rounds bring eight devices to this one viewer.
            DeviceKey devices[2];
            ApiReply given[2];
            at_once(2, [&](int i) {
                ApiClient api(instance_port(i));
                given[i] = api.post(
                    "/api/watch/licence",
                    QJsonObject{{"video_uuid", f.video_a}, {"device_key", devices[i].public_base64()}},
                    viewer.token);
            });
            // Both requests are granted: the limit does not refuse a later stream, it ends the
            // earlier one, which shows at the renewal.
            QCOMPARE(given[0].status, 200);
            QCOMPARE(given[1].status, 200);
            // Which one stays live is open, so the sum is compared: 200 + 409 = 609 in either
            // order. Two live streams would give 400, and none 818.
            QCOMPARE(
                f.renew(viewer, given[0], devices[0]).status + f.renew(viewer, given[1], devices[1]).status,
                200 + 409);
        }
    }

    // What the publisher changes through one instance is refused at the next
    // renewal on the other: nothing of a viewer's state is kept in an instance.
    void changes_hold_on_the_other_instance_data() {
        QTest::addColumn<QString>("change");
        QTest::addColumn<int>("status");
        QTest::newRow("grant revoked") << "revoke" << 403;
        QTest::newRow("viewer disabled") << "disable" << 403;
        QTest::newRow("device removed") << "remove device" << 403;
        // A new password ends the session itself, so the token is unknown and the answer is 401.
        // In the rows above the viewer is still recognised but may not watch.
        QTest::newRow("new password") << "password" << 401;
    }

    void changes_hold_on_the_other_instance() {
        QFETCH(QString, change);
        QFETCH(int, status);
        // The function runs once per row, so the counter is static to give each row a new name,
        // from changed1 to changed4.
        static int row = 0;
        const TestViewer viewer = f.add_viewer(QString("changed%1").arg(++row));
        const int grant = f.grant(viewer, f.category);
        DeviceKey device;
        const ApiReply given = f.licence(viewer, f.video_b, device);
        // The licence must be given first, so that the later refusal is due to the change.
        QCOMPARE(given.status, 200);
        if (change == "revoke")
            QCOMPARE(f.publisher("/api/viewers/grant/revoke", QJsonObject{{"grant_id", grant}}).status, 200);
        else if (change == "disable")
            QCOMPARE(
                f.publisher("/api/viewers/update", QJsonObject{{"viewer_id", viewer.id}, {"disabled", true}})
                    .status,
                200);
        else if (change == "remove device")
            QCOMPARE(f.publisher("/api/viewers/device/remove",
                                 QJsonObject{{"device_id", given.data()["device_id"]}})
                         .status,
                     200);
        else
            QCOMPARE(f.publisher("/api/viewers/password",
                                 QJsonObject{{"viewer_id", viewer.id},
                                             {"password", TestServer::password_digest("new")}})
                         .status,
                     200);
        const QJsonObject licence = given.data()["licence"].toObject();
        // Uses the token and licence from before the change, on the instance that did not make it.
        // An instance that remembered the viewer would still say 200.
        const ApiReply refused = on_second->post("/api/watch/licence/renew",
                                                 QJsonObject{{"video_uuid", f.video_b},
                                                             {"licence_id", licence["id"]},
                                                             {"device_key", device.public_base64()}},
                                                 viewer.token);
        QCOMPARE(refused.status, status);
    }
};

QTEST_GUILESS_MAIN(TestViewerCluster)
#include "tst_viewercluster.moc"
