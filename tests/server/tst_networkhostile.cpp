// The network module against a broken or hostile server: every request kind
// gets every hostile reply; the module answers false with a readable text and
// the process stays up (a parser exception or a 50 MiB body would end it).
#include <QtTest>
#include "hostileserver.h"
#include "netfixture.h"

namespace {

const std::string kGoodLogin = envelope("{\"result\": {\"token\": \"t0k\", \"userInfo\": {\"id\": 7}}}");

using Operation = bool (*)(share::INet&, std::string&);

const QList<QPair<const char*, Operation>>& operations() {
    static const QList<QPair<const char*, Operation>> list = {
        {"configuration", [](share::INet& n, std::string& r) { return n.get_configs("{}", r); }},
        {"sign-in", [](share::INet& n, std::string& r) { return n.login("{}", r); }},
        {"account check", [](share::INet& n, std::string& r) { return n.check_account("{}", r); }},
        {"catalogue", [](share::INet& n, std::string& r) { return n.get_course(r); }},
        {"content key", [](share::INet& n, std::string& r) { return n.get_crypt_key("{}", r); }},
        {"file registration", [](share::INet& n, std::string& r) { return n.add_files("{}", r); }},
    };
    return list;
}

}  // namespace

class TestNetworkHostile : public QObject {
    Q_OBJECT

    ModuleLoader loader;
    HostileServer server;

private slots:
    void initTestCase() {
        QString error;
        QVERIFY2(loader.load(&error), qPrintable(error));
    }

    void hostile_replies_data() {
        QTest::addColumn<int>("index");
        const QList<HostileCase> cases = hostile_cases();
        for (int i = 0; i < cases.size(); ++i) QTest::newRow(cases[i].name) << i;
    }

    void hostile_replies() {
        QFETCH(int, index);
        const HostileCase hostile = hostile_cases()[index];
        FakeMgr mgr;
        auto net = loader.make(mgr, server.base_url(), server.base_url());
        for (const auto& operation : operations()) {
            // Signed in first, so that the operations needing a token are sent.
            HostileReply good;
            good.body = kGoodLogin;
            server.answer("/api/login", good);
            server.answer("", hostile.reply);
            std::string result;
            QVERIFY(net->login("{}", result));
            if (QString(operation.first) == "sign-in")
                server.answer("/api/login", hostile.reply);
            result = "stale";
            const bool ok = operation.second(*net, result);
            const QString text = QString::fromStdString(result);
            QVERIFY2(!ok, operation.first);
            QVERIFY2(text.contains(hostile.says), qPrintable(QString("%1: %2").arg(operation.first, text)));
        }
        QCOMPARE(mgr.relogins.load(), 0);
        // The failure is logged by operation, never with the reply.
        QVERIFY(mgr.log.text().size() < 4096);
    }

    void reply_just_under_the_cap_is_read() {
        // The cap refuses what is over it, not large replies as such.
        HostileReply large;
        const std::string data = "{\"pad\": \"" + std::string((size_t(16) << 20) - 200, 'a') + "\"}";
        large.body = envelope(data);
        server.answer("", large);
        FakeMgr mgr;
        auto net = loader.make(mgr, server.base_url(), server.base_url());
        std::string result;
        QVERIFY2(net->get_configs("{}", result), result.substr(0, 200).c_str());
        QCOMPARE(result.size(), data.size() - 1);  // written back without the blank after the colon
    }
};

QTEST_GUILESS_MAIN(TestNetworkHostile)
#include "tst_networkhostile.moc"
