// A multipart upload to object storage that a later run takes up, against
// Ceph's RADOS Gateway: a stop leaves the kept upload open; the next run lists
// its parts page by page, keeps those whose ETag is the MD5 of the same bytes
// here, sends the rest (counted by a relay in front of the store) and joins
// them; an upload the store no longer knows starts anew and leaves the other
// uploads of the key alone; one the stopped run had joined is not sent again.
// Then the texts that come from outside: the kept state and listing pages.
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QtTest>
#include <atomic>
#include <mutex>

#include "cephstore.h"
#include "faultyrelay.h"
#include "fixtures.h"
#include "multipartstate.h"
#include "ossupload.h"
#include "outcome.h"
#include "partlisting.h"
#include "progress.h"
#include "storagesigner.h"

namespace {

constexpr int kPart = 5 << 20;

// One run of the sender over `path`, as the module runs it, with what it reported.
struct Run {
    upload::Outcome outcome;
    std::vector<std::string> states;  // what it told the program to keep, in order
    qint64 first_done = -1;           // its first progress report: where it began
    qint64 sent = 0;                  // request bytes through the relay
};

}  // namespace

class TestUploadResume : public QObject {
    Q_OBJECT

private slots:
    void initTestCase();
    void a_kept_upload_goes_on_data();
    void a_kept_upload_goes_on();
    void discard_aborts_the_kept_upload();
    void kept_states_data();
    void kept_states();
    void listing_pages_data();
    void listing_pages();

private:
    // Uploads `path` under `key` with the part size `part`, going on with `kept`;
    // stops once `stop_at` bytes are done (-1: never).
    Run send(upload::Dialect dialect, const QString& path, const QString& key, int part,
             const std::string& kept, qint64 stop_at);
    // The parts the store holds of the upload: their sizes by number; empty when it knows none.
    QMap<int, qint64> held_parts(const QString& key, const QString& upload_id);
    QStringList open_uploads(const QString& key);

    CephStore m_s3;
    std::unique_ptr<FaultyRelay> m_relay;
    QTemporaryDir m_dir;
};

void TestUploadResume::initTestCase() {
    QString error;
    QVERIFY2(m_s3.start(error), qPrintable(error));
    m_relay = std::make_unique<FaultyRelay>(m_s3.endpoint().section(':', -1).toInt(),
                                            FaultyRelay::Fault::none, "PUT");
}

Run TestUploadResume::send(upload::Dialect dialect, const QString& path, const QString& key, int part,
                           const std::string& kept, qint64 stop_at) {
    upload::StorageTarget target;
    upload::StorageTarget::parse("http://127.0.0.1:" + std::to_string(m_relay->port()), CephStore::bucket,
                                 target);
    upload::StorageSigner signer(dialect, target, m_s3.access_id().toStdString(),
                                 m_s3.secret().toStdString());
    Run run;
    std::atomic<qint64> done{0};
    std::mutex lock;
    upload::Progress progress([&](int, int now) {
        std::lock_guard<std::mutex> guard(lock);
        if (run.first_done < 0)
            run.first_done = now;
        done = now;
    });
    upload::OssJob job;
    job.path = path.toStdString();
    job.key = key.toStdString();
    job.signer = &signer;
    job.part_size = part;
    job.progress = &progress;
    job.cancelled = [&] { return stop_at >= 0 && done >= stop_at; };
    job.resume_state = kept;
    job.keep_state = [&](const std::string& state) {
        std::lock_guard<std::mutex> guard(lock);
        run.states.push_back(state);
        return true;
    };
    // Small pages, so that every listing takes several.
    job.parts_per_listing = 2;
    const qint64 before = m_relay->forwarded();
    run.outcome = upload::oss_send(job);
    run.sent = m_relay->forwarded() - before;
    return run;
}

QMap<int, qint64> TestUploadResume::held_parts(const QString& key, const QString& upload_id) {
    QByteArray listing;
    QMap<int, qint64> parts;
    if (m_s3.request("GET", QString("/%1/%2?uploadId=%3").arg(CephStore::bucket, key, upload_id), &listing) !=
        200)
        return parts;
    QRegularExpression part("<Part>.*?<PartNumber>(\\d+)</PartNumber>.*?<Size>(\\d+)</Size>.*?</Part>");
    for (auto it = part.globalMatch(QString::fromUtf8(listing)); it.hasNext();) {
        const QRegularExpressionMatch m = it.next();
        parts.insert(m.captured(1).toInt(), m.captured(2).toLongLong());
    }
    return parts;
}

QStringList TestUploadResume::open_uploads(const QString& key) {
    QStringList keys;
    m_s3.open_uploads(key, keys);
    return keys;
}

void TestUploadResume::a_kept_upload_goes_on_data() {
    QTest::addColumn<bool>("v2");
    // What became of the upload between the runs.
    QTest::addColumn<QString>("meanwhile");
    QTest::addColumn<int>("part");  // the part size the second run is set to
    QTest::newRow("as the stop left it, another part size set since") << false << "nothing" << (8 << 20);
    QTest::newRow("version 2: as the stop left it") << true << "nothing" << kPart;
    QTest::newRow("a part held is another file's") << false << "foreign part" << kPart;
    QTest::newRow("aborted, another upload of the key open") << false << "aborted" << kPart;
    QTest::newRow("joined before the program knew") << false << "joined" << kPart;
}

void TestUploadResume::a_kept_upload_goes_on() {
    QFETCH(bool, v2);
    QFETCH(QString, meanwhile);
    QFETCH(int, part);
    const upload::Dialect dialect = v2 ? upload::Dialect::S3V2 : upload::Dialect::S3;
    static int row = 0;
    const QString key = QString("42-kept-%1.uto6").arg(++row);
    const QByteArray data = pattern_bytes(38 * (1 << 20) + 123, 100 + row);  // eight parts, a short last
    const QString path = write_fixture(m_dir.path(), key, data);

    // Stopped at 60 % (or, for "joined", not at all): with four parts in flight
    // at most, some are on the store by then. The program keeps what the module said.
    const Run first = send(dialect, path, key, kPart, "", meanwhile == "joined" ? -1 : data.size() * 3 / 5);
    QVERIFY(!first.states.empty());
    const std::string kept = first.states.front();
    upload::MultipartState state;
    QVERIFY2(upload::MultipartState::parse(kept, state), kept.c_str());
    QCOMPARE(state.part_size, qint64(kPart));
    const QString id = QString::fromStdString(state.upload_id);
    qint64 held = 0;
    if (meanwhile == "joined") {
        QVERIFY2(first.outcome.ok(), first.outcome.message.c_str());
        QCOMPARE(first.states.back(), std::string());  // nothing open to keep
    } else {
        QCOMPARE(first.outcome.code, upload::error_cancelled);
        QCOMPARE(first.states.size(), size_t(1));  // left open, not ended
        QCOMPARE(open_uploads(key), QStringList{key});
        const QMap<int, qint64> parts = held_parts(key, id);
        QVERIFY2(!parts.isEmpty() && parts.size() < 8, qPrintable(QString::number(parts.size())));
        for (qint64 size : parts) held += size;
        if (meanwhile == "foreign part") {
            // Part 1 of another file, of the same size: its ETag is not this file's.
            const int number = parts.firstKey();
            QCOMPARE(m_s3.request("PUT",
                                  QString("/%1/%2?partNumber=%3&uploadId=%4")
                                      .arg(CephStore::bucket, key)
                                      .arg(number)
                                      .arg(id),
                                  nullptr, pattern_bytes(parts.first(), 7)),
                     200);
            held -= parts.first();
        }
    }
    QString other;
    if (meanwhile == "aborted") {
        QCOMPARE(m_s3.request("DELETE", QString("/%1/%2?uploadId=%3").arg(CephStore::bucket, key, id)), 204);
        QByteArray answer;
        QCOMPARE(m_s3.request("POST", QString("/%1/%2?uploads=").arg(CephStore::bucket, key), &answer), 200);
        other = QRegularExpression("<UploadId>([^<]+)</UploadId>").match(answer).captured(1);
        QVERIFY(!other.isEmpty());
        held = 0;
    }

    const Run second = send(dialect, path, key, part, kept, -1);
    QVERIFY2(second.outcome.ok(), second.outcome.message.c_str());
    qInfo("%s: the store held %lld of %d bytes; %lld were sent after", qPrintable(meanwhile), held,
          data.size(), second.sent);
    if (meanwhile == "joined") {
        QVERIFY2(second.sent < 64 * 1024, qPrintable(QString::number(second.sent)));  // no part again
    } else {
        QVERIFY2(second.sent <= data.size() - held + kPart, qPrintable(QString::number(second.sent)));
        QVERIFY2(second.sent >= data.size() - held, qPrintable(QString::number(second.sent)));
        QCOMPARE(second.first_done, held);  // what the store held counts as done before this run
    }
    QCOMPARE(second.states.back(), std::string());
    // The object is this file, joined from parts of the kept size.
    QCOMPARE(m_s3.object_etag(key), CephStore::joined_etag(data, kPart));
    QVERIFY(m_s3.object(key) == data);
    // The upload of the key that was not this run's is still open, and goes with the test.
    QCOMPARE(open_uploads(key), other.isEmpty() ? QStringList() : QStringList{key});
    if (!other.isEmpty())
        QCOMPARE(m_s3.request("DELETE", QString("/%1/%2?uploadId=%3").arg(CephStore::bucket, key, other)),
                 204);
    QVERIFY(m_s3.remove(key));
}

void TestUploadResume::discard_aborts_the_kept_upload() {
    const QString key = "42-given-up.uto6";
    const QByteArray data = pattern_bytes(12 << 20, 5);
    const QString path = write_fixture(m_dir.path(), key, data);
    const Run stopped = send(upload::Dialect::S3, path, key, kPart, "", data.size() / 3);
    QCOMPARE(stopped.outcome.code, upload::error_cancelled);
    QCOMPARE(open_uploads(key), QStringList{key});
    upload::StorageTarget target;
    upload::StorageTarget::parse(m_s3.endpoint().toStdString(), CephStore::bucket, target);
    upload::StorageSigner signer(upload::Dialect::S3, target, m_s3.access_id().toStdString(),
                                 m_s3.secret().toStdString());
    const auto never = [] { return false; };
    const upload::Outcome discarded =
        upload::oss_discard(signer, key.toStdString(), stopped.states[0], never);
    QVERIFY2(discarded.ok(), discarded.message.c_str());
    QCOMPARE(open_uploads(key), QStringList());
    // Once more: the store knows it no longer, which leaves nothing to remove.
    QVERIFY(upload::oss_discard(signer, key.toStdString(), stopped.states[0], never).ok());
    QVERIFY(upload::oss_discard(signer, key.toStdString(), "", never).ok());
    QVERIFY(m_s3.object(key).isNull());
}

void TestUploadResume::kept_states_data() {
    QTest::addColumn<QString>("text");
    QTest::addColumn<bool>("read");
    const QString good = "uto-multipart 1 id=2~Ab_c.d-e part=5242880 started=1700000000";
    QTest::newRow("as written") << good << true;
    QTest::newRow("start unknown") << "uto-multipart 1 id=x part=102400 started=-1" << true;
    QTest::newRow("empty") << "" << false;
    QTest::newRow("another version") << QString(good).replace(" 1 ", " 2 ") << false;
    QTest::newRow("fields in another order") << "uto-multipart 1 part=5242880 id=x started=1" << false;
    QTest::newRow("a field more") << good + " key=other" << false;
    QTest::newRow("double space") << QString(good).replace(" part", "  part") << false;
    QTest::newRow("id with a query in it") << QString(good).replace("2~Ab_c.d-e", "x&partNumber=1") << false;
    QTest::newRow("id with a slash") << QString(good).replace("2~Ab_c.d-e", "../x") << false;
    QTest::newRow("id too long") << QString(good).replace("2~Ab_c.d-e", QString(2000, 'a')) << false;
    QTest::newRow("part of no bytes") << QString(good).replace("5242880", "0") << false;
    QTest::newRow("part negative") << QString(good).replace("5242880", "-5") << false;
    QTest::newRow("part beyond 5 GiB") << QString(good).replace("5242880", "5368709121") << false;
    QTest::newRow("part with leading zeros") << QString(good).replace("5242880", "05242880") << false;
    QTest::newRow("part not a number") << QString(good).replace("5242880", "5e6") << false;
    QTest::newRow("start far too late") << QString(good).replace("1700000000", "99999999999999") << false;
}

void TestUploadResume::kept_states() {
    QFETCH(QString, text);
    QFETCH(bool, read);
    upload::MultipartState state;
    state.upload_id = "unchanged";
    QCOMPARE(upload::MultipartState::parse(text.toStdString(), state), read);
    if (read)
        QCOMPARE(QString::fromStdString(state.text()), text);
    else
        QCOMPARE(state.upload_id, std::string("unchanged"));
}

void TestUploadResume::listing_pages_data() {
    QTest::addColumn<QByteArray>("body");
    QTest::addColumn<int>("marker");
    QTest::addColumn<bool>("read");
    QTest::addColumn<QString>("parts");  // "number:size:etag ..." as read
    QTest::addColumn<int>("next");       // -1: the last page
    const QByteArray head = "<?xml version=\"1.0\"?><ListPartsResult><Bucket>b</Bucket>";
    auto part = [](const QByteArray& number, const QByteArray& size, const QByteArray& etag) {
        return "<Part><PartNumber>" + number + "</PartNumber><LastModified>x</LastModified><ETag>" + etag +
               "</ETag><Size>" + size + "</Size></Part>";
    };
    const QByteArray md5 = "&quot;0123456789ABCDEF0123456789abcdef&quot;";
    const QByteArray two = part("1", "5242880", md5) + part("2", "100", "\"ffff\"");
    QTest::newRow("last page") << head + two + "<IsTruncated>false</IsTruncated></ListPartsResult>" << 0
                               << true << "1:5242880:0123456789abcdef0123456789abcdef 2:100:ffff" << -1;
    QTest::newRow("a page more") << head + two +
                                        "<NextPartNumberMarker>2</NextPartNumberMarker><IsTruncated>true</"
                                        "IsTruncated></ListPartsResult>"
                                 << 0 << true << "1:5242880:0123456789abcdef0123456789abcdef 2:100:ffff" << 2;
    QTest::newRow("a page more, no marker named")
        << head + two + "<IsTruncated>true</IsTruncated></ListPartsResult>" << 0 << true
        << "1:5242880:0123456789abcdef0123456789abcdef 2:100:ffff" << 2;
    QTest::newRow("no parts") << head + "<IsTruncated>false</IsTruncated></ListPartsResult>" << 0 << true
                              << "" << -1;
    QTest::newRow("an error, not a listing")
        << QByteArray("<Error><Code>NoSuchUpload</Code></Error>") << 0 << false << "" << -1;
    QTest::newRow("part 0") << head + part("0", "1", md5) + "</ListPartsResult>" << 0 << false << "" << -1;
    QTest::newRow("part beyond the last there can be")
        << head + part("10001", "1", md5) + "</ListPartsResult>" << 0 << false << "" << -1;
    QTest::newRow("part before the page's start")
        << head + part("3", "1", md5) + "</ListPartsResult>" << 3 << false << "" << -1;
    QTest::newRow("negative size") << head + part("1", "-1", md5) + "</ListPartsResult>" << 0 << false << ""
                                   << -1;
    QTest::newRow("size beyond a part's largest")
        << head + part("1", "5368709121", md5) + "</ListPartsResult>" << 0 << false << "" << -1;
    QTest::newRow("size of twenty digits")
        << head + part("1", QByteArray(20, '9'), md5) + "</ListPartsResult>" << 0 << false << "" << -1;
    QTest::newRow("no ETag") << head + part("1", "1", "") + "</ListPartsResult>" << 0 << false << "" << -1;
    QTest::newRow("truncated, next page not after this one")
        << head + two +
               "<NextPartNumberMarker>0</NextPartNumberMarker><IsTruncated>true</IsTruncated></"
               "ListPartsResult>"
        << 0 << false << "" << -1;
    // Pages that list a part again would hold the client to max_parts pages of a MiB of parts each.
    QTest::newRow("truncated, next page within this one")
        << head + two +
               "<NextPartNumberMarker>1</NextPartNumberMarker><IsTruncated>true</IsTruncated></"
               "ListPartsResult>"
        << 0 << false << "" << -1;
    QTest::newRow("a part listed twice")
        << head + part("1", "1", md5) + part("1", "1", md5) + "</ListPartsResult>" << 0 << false << "" << -1;
    QTest::newRow("parts out of order")
        << head + part("2", "1", md5) + part("1", "1", md5) + "</ListPartsResult>" << 0 << false << "" << -1;
    QTest::newRow("truncated with nothing listed and no marker")
        << head + "<IsTruncated>true</IsTruncated></ListPartsResult>" << 0 << false << "" << -1;
    QTest::newRow("truncated past the last part")
        << head + two +
               "<NextPartNumberMarker>10000</NextPartNumberMarker><IsTruncated>true</IsTruncated></"
               "ListPartsResult>"
        << 0 << false << "" << -1;
    QTest::newRow("truncation neither true nor false")
        << head + two + "<IsTruncated>maybe</IsTruncated></ListPartsResult>" << 0 << false << "" << -1;
    QTest::newRow("an element never closed")
        << head + "<Part><PartNumber>1</PartNumber><Size>1" << 0 << true << "" << -1;
}

void TestUploadResume::listing_pages() {
    QFETCH(QByteArray, body);
    QFETCH(int, marker);
    QFETCH(bool, read);
    QFETCH(QString, parts);
    QFETCH(int, next);
    upload::PartPage page;
    QCOMPARE(upload::parse_part_page(body.toStdString(), marker, page), read);
    if (!read)
        return;
    QStringList found;
    for (const upload::ListedPart& p : page.parts)
        found << QString("%1:%2:%3").arg(p.number).arg(p.size).arg(QString::fromStdString(p.etag));
    QCOMPARE(found.join(' '), parts);
    QCOMPARE(page.truncated, next >= 0);
    if (next >= 0)
        QCOMPARE(page.next_marker, next);
}

QTEST_GUILESS_MAIN(TestUploadResume)
#include "tst_uploadresume.moc"
