// The edition profile: required elements, exact error texts, entries and switches.
#include <QTemporaryDir>
#include <QtTest>
#include "frame/appdata.h"

namespace {

// Written out in this order by profile_xml(). The row "first missing in list order" drops both
// "time" and "update" and expects the error to name "time", which stands earlier here. values()
// compares several of these texts literally, such as 7 for app_custom_id, so a change here needs
// the same change there.
const QList<QPair<QString, QString>> kElements = {{"appname", "utoencrypt"},
                                                  {"app_chinese_name", "加密"},
                                                  {"version", "4.1.5"},
                                                  {"time", "2020.07.10"},
                                                  {"cfgfile", "UTOEncrypt.ini"},
                                                  {"logfile", "UTOEncrypt"},
                                                  {"logon", "1"},
                                                  {"log_level", "4"},
                                                  {"debug_level", "0"},
                                                  {"hostaddr", "http://h"},
                                                  {"update", "1"},
                                                  {"app_theme", "default"},
                                                  {"company_name", "Pub"},
                                                  {"company_host", "http://pub"},
                                                  {"app_custom_id", "7"},
                                                  {"company_telephone", "1"},
                                                  {"company_wechat", "w"},
                                                  {"company_qq", "q"},
                                                  {"company_about", "about\n  text"}};

// The blanks around the first value are deliberate input: values() expects login_addr without
// them. The XML comment between the second key and its value must not break that pair, and
// values() checks this through cer_addr.
const QString kOthers =
    "<others><data><key>login_addr</key><value> http://login </value></data>"
    "<data><key>cer_addr</key><!-- course api --><value>http://cer</value></data></others>";

// A profile with `changes` applied: a null text removes the element.
QString profile_xml(const QMap<QString, QString>& changes, const QString& others = kOthers) {
    QString xml = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<omra>\n";
    for (const auto& element : kElements) {
        QString text = element.second;
        // Three cases differ here: a name not in the map keeps its default text, an empty but
        // non-null text writes an empty element, and a null text writes no element. So {"time",
        // ""} leads to "time is empty" and {"time", null} to "need "time"".
        if (changes.contains(element.first)) {
            text = changes.value(element.first);
            if (text.isNull())
                continue;
        }
        // Texts go in without escaping, so a test text holding < or & would change the markup
        // itself. Both places are filled by a single arg() call, which leaves a %1 inside a text
        // alone.
        xml += QString("  <%1>%2</%1>\n").arg(element.first, text);
    }
    return xml + others + "\n</omra>\n";
}

// The file name is the one choose_profile() looks for beside the program, so
// file_beside_program_wins() depends on it. A second call with the same folder replaces the file.
// The local QFile closes on return, which puts the text on disk before the caller loads it. The
// folder goes away with `dir`, so `dir` must outlive each use of the path.
QString write_file(const QTemporaryDir& dir, const QString& text) {
    const QString path = dir.filePath("encrypt_omra.xml");
    QFile file(path);
    file.open(QIODevice::WriteOnly | QIODevice::Truncate);
    file.write(text.toUtf8());
    return path;
}

// Turns the exception into a value that QCOMPARE can check. Whatever load() stored before it
// returned or threw stays in `data`, and callers read it afterwards. Only ProfileError is caught;
// another exception type would leave the test function.
QString load_error(uto::AppData& data, const QString& path) {
    try {
        data.load(path);
    } catch (const uto::ProfileError& error) {
        return error.text();
    }
    // A null string compares equal to the "" that the rows give for "no error".
    return {};
}

}  // namespace

// QtTest pairs each slot with the one of the same name plus _data and runs it once per row. Each
// run builds its own AppData and, where it writes a file, its own temporary folder, so rows don't
// affect one another.
class TestProfile : public QObject {
    Q_OBJECT
private slots:
    void errors_data();
    void errors();
    void values();
    void entries_data();
    void entries();
    void unreadable_files_raise_nothing();
    void file_beside_program_wins();
    void compiled_profile_points_at_local_server();
    void local_server_moves_data();
    void local_server_moves();
};

void TestProfile::errors_data() {
    QTest::addColumn<QString>("xml");
    QTest::addColumn<QString>("error");
    // A default-constructed QString is null, which profile_xml() takes as "leave this element
    // out"; "" would not do that.
    const QString null;
    QTest::newRow("complete") << profile_xml({}) << "";
    // Unlike the elements in the rows below, this one may be present with no text.
    QTest::newRow("empty company_host") << profile_xml({{"company_host", ""}}) << "";
    QTest::newRow("empty appname") << profile_xml({{"appname", ""}}) << "app name version is empty .";
    // Text made only of spaces and line breaks counts as empty and gives the same error as the row
    // above.
    QTest::newRow("blank appname") << profile_xml({{"appname", "  \n "}}) << "app name version is empty .";
    QTest::newRow("app_chinese_name")
        << profile_xml({{"app_chinese_name", ""}}) << "app_chinese_name  is empty .";
    QTest::newRow("app_theme") << profile_xml({{"app_theme", ""}}) << "app_theme  is empty .";
    QTest::newRow("company_name") << profile_xml({{"company_name", ""}}) << "company_name  is empty .";
    QTest::newRow("app_custom_id") << profile_xml({{"app_custom_id", ""}}) << "app_custom_id  is empty .";
    QTest::newRow("version") << profile_xml({{"version", ""}}) << "xml config version is empty .";
    QTest::newRow("time") << profile_xml({{"time", ""}}) << "xml config time is empty .";
    QTest::newRow("cfgfile") << profile_xml({{"cfgfile", ""}}) << "xml config cfgfile is empty .";
    QTest::newRow("logfile") << profile_xml({{"logfile", ""}}) << "xml config logfile is empty .";
    QTest::newRow("hostaddr") << profile_xml({{"hostaddr", ""}}) << "xml config hostaddr is empty .";
    // Two elements are missing, but one error comes out: the load stops at the first, "time".
    QTest::newRow("first missing in list order")
        << profile_xml({{"update", null}, {"time", null}}) << "xml config need \"time\"";
    QTest::newRow("optional-looking element still required")
        << profile_xml({{"company_qq", null}}) << "xml config need \"company_qq\"";
    QTest::newRow("no others") << profile_xml({}, "") << "xml config need \"others\"";
    // A key element that is present but blank is an error, while a data entry with no key element
    // at all loads; see "data without key" in entries_data().
    QTest::newRow("empty data key") << profile_xml(
                                           {}, "<others><data><key> </key><value>v</value></data></others>")
                                    << "xml config data key is empty ..";
    // The same split holds for values: an empty value element raises, a missing one is stored as
    // an empty text.
    QTest::newRow("empty data value")
        << profile_xml({}, "<others><data><key>k</key><value></value></data></others>")
        << "xml config data value is empty ..";
}

void TestProfile::errors() {
    QFETCH(QString, xml);
    QFETCH(QString, error);
    QTemporaryDir dir;
    uto::AppData data;
    QCOMPARE(load_error(data, write_file(dir, xml)), error);
}

void TestProfile::values() {
    QTemporaryDir dir;
    uto::AppData data;
    // The replacements wrap appname in an element the loader doesn't know, without touching
    // app_chinese_name, whose tag differs. "yes" and "x4" are unusable as a switch and a number,
    // and are expected to load without an error.
    const QString xml = profile_xml({{"logon", "yes"}, {"update", "0"}, {"log_level", "x4"}})
                            .replace("<appname>", "<unknown><appname>")
                            .replace("</appname>", "</appname></unknown>");
    QCOMPARE(load_error(data, write_file(dir, xml)), QString());
    QCOMPARE(data.appname(), std::string("utoencrypt"));  // found inside an unknown element
    QCOMPARE(QString::fromStdString(data.app_chinese_name()), QString("加密"));
    // The line break and the indentation inside the text survive; trimming concerns the ends only.
    QCOMPARE(data.company_about(), std::string("about\n  text"));
    QCOMPARE(data.app_custom_id(), 7);
    QCOMPARE(data.log_level(), 0);  // not a number
    // "yes" doesn't switch logon on, and it raises no error either.
    QCOMPARE(data.profile()->logon, false);
    QCOMPARE(data.update(), false);
    QCOMPARE(data.login_addr(), std::string("http://login"));
    QCOMPARE(data.cer_addr(), std::string("http://cer"));
    // Asking for a key the profile lacks gives an empty text, not an exception.
    QCOMPARE(data.others("absent"), std::string());
}

void TestProfile::entries_data() {
    QTest::addColumn<QString>("others");
    QTest::addColumn<QString>("key");
    QTest::addColumn<QString>("value");
    // Both entries use one key; the second value replaces the first, so "b" is expected and "a" is
    // lost.
    QTest::newRow("later key wins") << "<others><data><key>cer_addr</key><value>a</value></data>"
                                       "<data><key>cer_addr</key><value>b</value></data></others>"
                                    << "cer_addr"
                                    << "b";
    QTest::newRow("data without key") << "<others><data><value>v</value></data></others>"
                                      << ""
                                      << "v";
    QTest::newRow("data without value") << "<others><data><key>k</key></data></others>"
                                        << "k"
                                        << "";
}

void TestProfile::entries() {
    QFETCH(QString, others);
    QFETCH(QString, key);
    QFETCH(QString, value);
    QTemporaryDir dir;
    uto::AppData data;
    QCOMPARE(load_error(data, write_file(dir, profile_xml({}, others))), QString());
    // Checked apart from the value because value() on a missing key also returns an empty text.
    // Without this line the row "data without value" would pass even if the entry had been
    // dropped.
    QVERIFY(data.profile()->others.contains(key));
    QCOMPARE(data.profile()->others.value(key), value);
}

void TestProfile::unreadable_files_raise_nothing() {
    QTemporaryDir dir;
    uto::AppData missing;
    // A file that can't be opened isn't a ProfileError: load() returns normally and the fields
    // stay empty, although required elements are missing.
    QCOMPARE(load_error(missing, dir.filePath("absent.xml")), QString());
    QCOMPARE(missing.appname(), std::string());

    uto::AppData malformed;  // what came before the fault stays
    // The mismatched tags come after the complete root element, so the elements have been read by
    // the time the parser meets the fault.
    QCOMPARE(load_error(malformed, write_file(dir, profile_xml({}) + "<x></y>")), QString());
    QCOMPARE(malformed.appname(), std::string("utoencrypt"));

    // Elements under a root other than omra are ignored, and no "need" error is raised for them.
    uto::AppData rootless;
    QCOMPARE(load_error(rootless, write_file(dir, "<other><appname>x</appname></other>")), QString());
    QCOMPARE(rootless.appname(), std::string());
}

void TestProfile::file_beside_program_wins() {
    QTemporaryDir dir;
    // These two checks need the folder still empty, so they must come before write_file(). With no
    // file there, the choice falls back to the profile compiled into the resources.
    QCOMPARE(uto::choose_profile(dir.path()).external, false);
    QCOMPARE(uto::choose_profile(dir.path()).path, QString(":/different/utoencrypt/encrypt_omra.xml"));
    const QString path = write_file(dir, profile_xml({}));
    QCOMPARE(uto::choose_profile(dir.path()).external, true);
    QCOMPARE(uto::choose_profile(dir.path()).path, path);
}

void TestProfile::compiled_profile_points_at_local_server() {
    // Registers the compiled-in resource and has to run before the load. If the path were missing,
    // load() would raise nothing, so the compares below, not the empty error, prove that the
    // profile was found.
    Q_INIT_RESOURCE(profile);
    uto::AppData data;
    QCOMPARE(load_error(data, ":/different/utoencrypt/encrypt_omra.xml"), QString());
    QCOMPARE(data.login_addr(), std::string("http://127.0.0.1:17680"));
    QCOMPARE(data.cer_addr(), std::string("http://127.0.0.1:17680"));
    QCOMPARE(data.appname(), std::string("utoencrypt"));
}

void TestProfile::local_server_moves_data() {
    QTest::addColumn<QString>("origin");
    QTest::addColumn<QString>("expected");  // the sign-in address afterwards
    QTest::newRow("another port") << "http://127.0.0.1:18000" << "http://127.0.0.1:18000";
    // The slash at the end is dropped, and a host name is accepted as well as a numeric address.
    QTest::newRow("trailing slash") << "http://localhost:18000/" << "http://localhost:18000";
    QTest::newRow("https") << "https://courses.example.com" << "https://courses.example.com";
    // From here on each origin is refused: a path, a query, credentials, a scheme other than http
    // or https, no scheme, or an address that doesn't parse. The expected value is then the
    // unchanged port 17680.
    QTest::newRow("a path") << "http://127.0.0.1:18000/x" << "http://127.0.0.1:17680";
    QTest::newRow("a query") << "http://127.0.0.1:18000?a=1" << "http://127.0.0.1:17680";
    QTest::newRow("credentials") << "http://u:p@127.0.0.1:18000" << "http://127.0.0.1:17680";
    QTest::newRow("a file") << "file:///etc/passwd" << "http://127.0.0.1:17680";
    QTest::newRow("no scheme") << "127.0.0.1:18000" << "http://127.0.0.1:17680";
    QTest::newRow("garbage") << "http://[::1" << "http://127.0.0.1:17680";
}

// Loads the compiled profile afresh for each row, so a refused origin can be seen to leave the
// original addresses in place.
void TestProfile::local_server_moves() {
    QFETCH(QString, origin);
    QFETCH(QString, expected);
    Q_INIT_RESOURCE(profile);
    uto::AppData data;
    QCOMPARE(load_error(data, ":/different/utoencrypt/encrypt_omra.xml"), QString());
    // The expected result is derived from the row: true when the address should change, false when
    // it stays at the default origin. A row that moves to the default origin itself would
    // therefore expect false.
    QCOMPARE(data.move_local_server(origin), expected != uto::kLocalServerOrigin);
    QCOMPARE(QString::fromStdString(data.login_addr()), expected);
    QCOMPARE(QString::fromStdString(data.cer_addr()), expected);
    QCOMPARE(QString::fromStdString(data.hostaddr()), expected);
    // This entry keeps a slash after the origin. For the "trailing slash" row that means one
    // slash, not two.
    QCOMPARE(QString::fromStdString(data.others("platform_url")), expected + "/");
}

QTEST_GUILESS_MAIN(TestProfile)
#include "tst_profile.moc"
