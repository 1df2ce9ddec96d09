// The web pages the course server serves: every page the program links to
// exists, with everything it links to; only files of the site folder are ever
// served, with their types and the content policy; pages of other sites cannot
// reach the operations through a visitor's browser.
#include <httplib.h>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QRegularExpression>
#include <QSet>
#include <QtTest>
#include "frame/center/makerlinks.h"
#include "rawhttp.h"
#include "testserver.h"

namespace {

// Writes the request by hand so that the target reaches the server byte for byte; a client library
// could tidy or encode a path such as "/help/./help.css" before sending it. Text given in extra
// lands between two header lines, so it must be whole lines that each end in CRLF.
std::string raw_get(int port, const std::string& target, const std::string& extra = std::string()) {
    RawConnection connection(port);
    connection.send("GET " + target + " HTTP/1.1\r\nHost: 127.0.0.1\r\n" + extra +
                    "Connection: close\r\n\r\n");
    return connection.read_reply();
}

// Opening for writing empties a file that exists but makes no missing folder, so the parent must
// be there first. A short write counts as failure, and the file is closed when the object leaves
// scope.
bool write_file(const QString& path, const QByteArray& bytes) {
    QFile file(path);
    return file.open(QIODevice::WriteOnly) && file.write(bytes) == bytes.size();
}

}  // namespace

// The tests share one running server, except only_site_files, which starts its own for each row
// because it needs a site folder of its own making.
class TestSite : public QObject {
    Q_OBJECT

    TestServer server;
    // Held by pointer because the port is known only once the server has started.
    std::unique_ptr<httplib::Client> client;

private slots:
    // The account made here is the one foreign_pages_cannot_call_operations signs in with. A
    // failed check leaves the function at once, and Qt Test then runs none of the tests.
    void initTestCase() {
        QVERIFY2(server.start(), qPrintable(server.error()));
        QVERIFY(server.add_account("owner", "owner-pass"));
        client = std::make_unique<httplib::Client>("127.0.0.1", server.port());
    }

    // Every page the program can open, and every page, picture, style and
    // script those pages name, answers 200 on the profile's server.
    void program_links_lead_to_pages() {
        // Paths still to fetch, taken from the front and added at the back. They start with the
        // program's own pages and grow with what those pages name.
        QStringList queue;
        for (auto page : uto::maker::kAllPages) {
            const QString address = uto::maker::page_address(server.base_url() + "/", page);
            // The slash is part of the check, so cutting off the base leaves a path that begins
            // with "/". With a base of 21 characters, mid(21) starts at that slash.
            QVERIFY2(address.startsWith(server.base_url() + "/"), qPrintable(address));
            queue << address.mid(server.base_url().size());
        }
        // Pages may link back to each other, so without this set the walk might never end.
        QSet<QString> seen;
        // Group 1 is the text between the quotes. An empty value is captured too and then fails
        // the check for a leading slash below.
        const QRegularExpression reference("(?:href|src)=\"([^\"#]*)\"");
        while (!queue.isEmpty()) {
            const QString path = queue.takeFirst();
            if (seen.contains(path))
                continue;
            seen.insert(path);
            auto res = client->Get(path.toStdString());
            // The result is null when no reply came at all, so it is tested before its status is
            // read.
            QVERIFY2(res && res->status == 200, qPrintable(path));
            // Zero here means that the type begins with "text/html", whatever charset follows.
            // Pictures, styles and scripts need to answer 200 but are not searched for links.
            if (res->get_header_value("Content-Type").rfind("text/html", 0) != 0)
                continue;
            QVERIFY2(res->has_header("Content-Security-Policy"), qPrintable(path));
            auto links = reference.globalMatch(QString::fromStdString(res->body));
            while (links.hasNext()) {
                const QString link = links.next().captured(1);
                // A link starting with "//" names another host under the same scheme. Demanding
                // one leading slash also lets the link go to Get as it is, with no folder to
                // resolve it against.
                QVERIFY2(link.startsWith('/') && !link.startsWith("//"), qPrintable(path + " names " + link));
                queue << link;
            }
        }
        // Keeps the walk from passing by finding nothing: this picture must have been among the
        // paths fetched.
        QVERIFY(seen.contains("/help/add-video.png"));
    }

    // The program's forms carry no fixed web address: each link is made from the profile.
    void forms_name_no_fixed_address() {
        QDirIterator it(UTO_SOURCE_DIR "/Main", {"*.ui"}, QDir::Files, QDirIterator::Subdirectories);
        // Form files are XML, where the quotes of rich text kept in a property are written as
        // &quot;. The pattern therefore looks for the escaped quote, not a plain one.
        const QRegularExpression fixed("href=&quot;https?:");
        while (it.hasNext()) {
            QFile file(it.next());
            QVERIFY(file.open(QIODevice::ReadOnly));
            QVERIFY2(!fixed.match(QString::fromUtf8(file.readAll())).hasMatch(), qPrintable(file.fileName()));
        }
    }

    void types_and_policy_data() {
        QTest::addColumn<QString>("path");
        QTest::addColumn<QString>("type");
        QTest::newRow("console") << "/"
                                 << "text/html; charset=utf-8";
        QTest::newRow("help folder") << "/help/"
                                     << "text/html; charset=utf-8";
        QTest::newRow("style") << "/help/help.css"
                               << "text/css; charset=utf-8";
        QTest::newRow("picture") << "/help/video-list.png"
                                 << "image/png";
        // The query must not become part of the file name or change the type found from it.
        QTest::newRow("query ignored") << "/help/tutorial.html?x=<b>"
                                       << "text/html; charset=utf-8";
    }
    void types_and_policy() {
        QFETCH(QString, path);
        QFETCH(QString, type);
        const std::string reply = raw_get(server.port(), path.toStdString());
        QCOMPARE(RawConnection::status_of(reply), 200);
        QCOMPARE(QString::fromStdString(RawConnection::header_of(reply, "Content-Type")), type);
        // This header tells browsers to keep to the declared type, which makes the exact type
        // compared above matter.
        QCOMPARE(RawConnection::header_of(reply, "X-Content-Type-Options"), std::string("nosniff"));
        // Compared as whole directives, not as substrings, so a directive with an extra source
        // does not count. Splitting "a; b" at ";" leaves a blank before b, hence the second split
        // at "; ".
        const QString policy =
            QString::fromStdString(RawConnection::header_of(reply, "Content-Security-Policy"));
        // One word covers 'unsafe-inline', 'unsafe-eval' and their like in whichever directive
        // they stand.
        QVERIFY2(!policy.contains("unsafe"), qPrintable(policy));
        // Every directive the pages rely on, each on its own.
        for (const char* directive :
             {"default-src 'none'", "script-src 'self'", "style-src 'self'", "connect-src 'self'",
              "worker-src 'self'", "base-uri 'none'", "form-action 'self'", "frame-ancestors 'none'"})
            QVERIFY2(policy.split(';').contains(directive) || policy.split("; ").contains(directive),
                     qPrintable(policy + " lacks " + directive));
    }

    void folder_without_slash_is_redirected() {
        // The raw connection follows no redirect, so the 301 itself can be seen. Without the final
        // slash a browser would resolve relative links of the page against the parent folder.
        const std::string reply = raw_get(server.port(), "/help");
        QCOMPARE(RawConnection::status_of(reply), 301);
        QCOMPARE(RawConnection::header_of(reply, "Location"), std::string("/help/"));
    }

    // Only plain names inside the site folder: nothing above it, nothing hidden,
    // no link that leads out, no file of a kind the site does not serve.
    void only_site_files_data() {
        QTest::addColumn<QString>("target");
        QTest::newRow("dot dot") << "/../../../../etc/passwd";
        // %2e is a dot, so this is a climb like the row above once decoded; a check on the
        // undecoded text would not see it.
        QTest::newRow("encoded dot dot") << "/%2e%2e/%2e%2e/%2e%2e/etc/passwd";
        // %2f is a slash. Split before decoding, this is one odd segment after /help/; split after
        // decoding, it is several that climb.
        QTest::newRow("encoded slash") << "/help/..%2f..%2f..%2fetc%2fpasswd";
        QTest::newRow("backslash") << "/help/..%5c..%5cetc%5cpasswd";
        // A C string ends at the NUL, so a file call could open index.html while the kind is
        // judged by the ending ".png".
        QTest::newRow("nul") << "/help/index.html%00.png";
        QTest::newRow("double slash") << "//etc/passwd";
        // The file exists and is served under its plain path, so a refusal here is due to the form
        // of the path. The dot segment below works the same way.
        QTest::newRow("inner double slash") << "/help//help.css";
        QTest::newRow("dot segment") << "/help/./help.css";
        QTest::newRow("hidden file") << "/.secret.html";
        QTest::newRow("absolute in segment") << "/%2fetc%2fpasswd";
        QTest::newRow("link out of the site") << "/leak.html";
        QTest::newRow("folder link out of the site") << "/out/secret.html";
        QTest::newRow("link into a folder named like the site") << "/sibling.html";
        // The test writes this file, so the 404 comes from its kind and not from its absence.
        QTest::newRow("unknown kind") << "/notes.md";
        QTest::newRow("missing") << "/help/nothing.html";
        QTest::newRow("very long") << "/" + QString(5000, 'a') + ".html";
    }
    void only_site_files() {
        QFETCH(QString, target);
        QTemporaryDir outside, site;
        QVERIFY(write_file(outside.path() + "/secret.html", "secret"));
        QVERIFY(write_file(site.path() + "/index.html", "<p>site</p>"));
        QVERIFY(write_file(site.path() + "/.secret.html", "secret"));
        QVERIFY(write_file(site.path() + "/notes.md", "secret"));
        QVERIFY(QDir(site.path()).mkdir("help"));
        QVERIFY(write_file(site.path() + "/help/help.css", "p {}"));
        QVERIFY(write_file(site.path() + "/help/index.html", "<p>help</p>"));
        // The first argument is the target and the second the link. The link's own path lies
        // inside the site, so the refusal has to look at where it leads.
        QVERIFY(QFile::link(outside.path() + "/secret.html", site.path() + "/leak.html"));
        QVERIFY(QFile::link(outside.path(), site.path() + "/out"));
        // A folder beside the site whose name begins with the site folder's.
        const QString sibling = site.path() + "-private";
        // This folder lies beside the temporary ones and is not removed with them. The guard also
        // runs when a check leaves the function early.
        const auto remove_sibling = qScopeGuard([sibling] { QDir(sibling).removeRecursively(); });
        // For a site folder "abc" this is "abc-private": a comparison of path beginnings without a
        // closing slash would take it for part of the site.
        QVERIFY(QDir().mkpath(sibling));
        QVERIFY(write_file(sibling + "/secret.html", "secret"));
        QVERIFY(QFile::link(sibling + "/secret.html", site.path() + "/sibling.html"));
        // Declared after the folders, so it is destroyed before they are removed. Its options are
        // set before it starts.
        TestServer own;
        own.set_options({"--site", site.path()});
        QVERIFY2(own.start(), qPrintable(own.error()));
        // Shows first that this server does serve the folder; otherwise a server that refuses
        // everything would pass all the rows.
        QCOMPARE(RawConnection::status_of(raw_get(own.port(), "/help/help.css")), 200);
        const std::string reply = raw_get(own.port(), target.toStdString());
        const int status = RawConnection::status_of(reply);
        QVERIFY2(status == 404 || status == 400, qPrintable(QString::number(status)));
        // The planted files that must not be served contain this word, and "root:" opens a usual
        // passwd file. The search covers the headers as well as the body.
        QVERIFY(reply.find("secret") == std::string::npos);
        QVERIFY(reply.find("root:") == std::string::npos);
    }

    // A browser sends Origin with a page's requests; the program sends none.
    void foreign_pages_cannot_call_operations_data() {
        QTest::addColumn<QString>("origin");
        QTest::addColumn<bool>("with_token");
        QTest::addColumn<int>("status");
        QTest::newRow("the program") << QString() << false << 200;
        QTest::newRow("own page") << "SELF" << false << 200;
        QTest::newRow("other site") << "http://attacker.example" << false << 403;
        // SELF becomes the server's base address, so this origin starts with the right text and
        // goes on. A comparison of beginnings would let it through; the whole origin has to match.
        QTest::newRow("a name that begins with this server's") << "SELF.attacker.example" << false << 403;
        QTest::newRow("other port") << "http://127.0.0.1:1" << false << 403;
        // Browsers send the word null for pages without an origin of their own, such as sandboxed
        // frames.
        QTest::newRow("opaque origin") << "null" << false << 403;
        // A browser does not add a bearer token by itself as it does a cookie, so a request that
        // carries one was made by someone who holds it.
        QTest::newRow("other site with a token") << "http://attacker.example" << true << 200;
    }
    void foreign_pages_cannot_call_operations() {
        QFETCH(QString, origin);
        QFETCH(bool, with_token);
        QFETCH(int, status);
        httplib::Headers headers;
        // An empty origin stands for no header at all. The replacement changes the fetched string
        // in place and leaves origins without SELF as they are.
        if (!origin.isEmpty())
            headers.emplace("Origin", origin.replace("SELF", server.base_url()).toStdString());
        const std::string digest = TestServer::password_digest("owner-pass").toStdString();
        std::string path = "/api/login";
        std::string body = "{\"account\":\"owner\",\"password\":\"" + digest + "\"}";
        // The token is fetched by a separate sign-in, and the request then goes to an operation
        // that needs one instead of to the login.
        if (with_token) {
            headers.emplace("Authorization", "Bearer " + server.sign_in("owner", "owner-pass").toStdString());
            path = "/api/course/tree";
            body = "{}";
        }
        auto res = client->Post(path, headers, body, "application/json");
        QVERIFY(res);
        QCOMPARE(res->status, status);
    }
};

QTEST_GUILESS_MAIN(TestSite)
#include "tst_site.moc"
