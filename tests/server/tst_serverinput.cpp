// The course server's JSON operations under malformed, oversized and
// out-of-range input: each is refused with a readable text in a 4xx reply,
// never a 500, never a text from inside the server.
#include <QJsonArray>
#include <QJsonDocument>
#include <QUuid>
#include <QtTest>
#include <algorithm>
#include <atomic>
#include <thread>
#include <vector>
#include "apiclient.h"
#include "testserver.h"

namespace {

// Gives a new id on each call, so rows, rounds and slots can add to the one shared database
// without meeting each other's records. Without braces it goes straight into JSON bodies and SQL
// texts.
QString new_id() {
    return QUuid::createUuid().toString(QUuid::WithoutBraces);
}

QByteArray nested(int depth, const char* open, const char* close) {
    return QByteArray(open).repeated(depth) + QByteArray(close).repeated(depth);
}

}  // namespace

// Sends requests to one running server and checks the status, the error text and what is stored
// afterwards. initTestCase makes the account, the token and the top-level course that later slots
// write under; records pile up through the run, so checks pick out their own by id or compare
// totals before and after. Bodies that a JSON library would not write are put together as raw
// bytes, the rest come from QJsonObject. The last two slots send requests from several threads at
// once and judge the outcome by rows read straight from the database.
class TestServerInput : public QObject {
    Q_OBJECT

    TestServer server;
    std::unique_ptr<ApiClient> api;
    QString token;
    QString course;

    // Account and password are right, so the product list alone decides the answer. It is pasted
    // in as text because a QJsonValue could not carry a number such as 18446744073709551615
    // unchanged.
    QByteArray login_with_products(const QByteArray& products) {
        return "{\"account\":\"alice\",\"password\":\"" + TestServer::password_digest("a-pass").toUtf8() +
               "\",\"product_type\":" + products + "}";
    }

    // A file record whose `member` is written as `value`, verbatim.
    QByteArray file_with(const QString& member, const QByteArray& value, QString* uuid = nullptr) {
        const QString id = new_id();
        if (uuid)
            *uuid = id;
        // The member is taken out and added again at the end, so the record names it once. With
        // size and -1, a record cut down to {"uuid":"u","size":10} becomes {"uuid":"u"}, loses its
        // last brace and ends as {"uuid":"u","size":-1} inside the files array.
        QJsonObject record = file_record(id, course, 10);
        record.remove(member);
        QByteArray text = QJsonDocument(record).toJson(QJsonDocument::Compact);
        text.chop(1);
        return "{\"files\":[" + text + ",\"" + member.toUtf8() + "\":" + value + "}]}";
    }

    // From here on the database itself refuses a node or file named "refused",
    // as a constraint the server knows nothing of would.
    void refuse_the_name_refused() {
        // Two slots call this, and a second run would try to create constraints or triggers that
        // already exist. The flag is set only at the end, as a failed QVERIFY2 leaves before it.
        static bool installed = false;
        if (installed)
            return;
        for (const char* table : {"nodes", "files"}) {
            QStringList refuse;
            if (TestServer::on_postgresql()) {
                refuse << QString("ALTER TABLE %1 ADD CONSTRAINT refused_name CHECK (name <> 'refused')")
                              .arg(table);
            } else {
                // An SQLite trigger fires for one kind of event, so insert and update each get
                // their own: four triggers over the two tables, named like refuse_nodes_INSERT.
                // RAISE(ABORT) makes the statement fail as a broken constraint would.
                for (const char* when : {"INSERT", "UPDATE"})
                    refuse << QString(
                                  "CREATE TRIGGER refuse_%1_%2 BEFORE %2 ON %1 WHEN NEW.name = 'refused' "
                                  "BEGIN SELECT RAISE(ABORT, 'refused'); END")
                                  .arg(table, when);
            }
            for (const QString& sql : refuse) QVERIFY2(server.execute(sql), qPrintable(server.error()));
        }
        installed = true;
    }

private slots:
    void initTestCase() {
        QVERIFY(server.add_account("alice", "a-pass"));
        QVERIFY2(server.start(), qPrintable(server.error()));
        token = server.sign_in("alice", "a-pass");
        QVERIFY(!token.isEmpty());
        api = std::make_unique<ApiClient>(server.port());
        course = new_id();
        QCOMPARE(api->post("/api/course/add",
                           QJsonObject{{"courses", QJsonArray{node_record(course, "0", 8)}}}, token)
                     .status,
                 200);
    }

    void hostile_bodies_data() {
        QTest::addColumn<QString>("path");
        QTest::addColumn<QByteArray>("body");
        QTest::addColumn<int>("status");
        // Ends inside the open name text; each row supplies the name and closes text, record, list
        // and body. The uuid is the same in all these rows, so only one of them may expect 200: a
        // second would be refused as a duplicate, not for its name.
        const QByteArray node_head = "{\"courses\":[{\"uuid\":\"" + new_id().toUtf8() +
                                     "\",\"parent_uuid\":\"0\",\"category\":6,\"name\":\"";
        QTest::newRow("array nested 100,000 deep") << "/api/configs" << nested(100000, "[", "]") << 400;
        QTest::newRow("object nested 100,000 deep")
            << "/api/course/add"
            << "{\"courses\":" + nested(100000, "{\"a\":", "}") + "}" << 400;
        // The object is one level and the arrays are nine more, so the bound on nesting must lie
        // at ten or above.
        QTest::newRow("nested 10 deep, as deep as a body may sensibly be")
            << "/api/configs"
            << "{\"keys\":" + nested(9, "[", "]") + "}" << 200;
        // 18446744073709551615 is the largest unsigned 64-bit number, while a signed one ends at
        // 9223372036854775807. The next two rows leave the signed range by way of an exponent and,
        // by just one, at the lower end.
        QTest::newRow("product type past 64 bits")
            << "/api/login" << login_with_products("[18446744073709551615]") << 400;
        QTest::newRow("product type 1e19") << "/api/login" << login_with_products("[1e19]") << 400;
        QTest::newRow("product type below 64 bits")
            << "/api/login" << login_with_products("[-9223372036854775809]") << 400;
        QTest::newRow("product type a word") << "/api/login" << login_with_products("[\"storage\"]") << 400;
        QTest::newRow("product types as the program sends them")
            << "/api/login" << login_with_products("[3000, 4000, 5000, 7000]") << 200;
        // This row and the next two break UTF-8 in different ways: FF and FE never occur in it, C0
        // AF is a two-byte form of the slash, which has to be written in one, and E4 B8 is a
        // three-byte character without its last byte.
        QTest::newRow("name with a stray byte") << "/api/course/add" << node_head + "a\xff\xfe\"}]}" << 400;
        QTest::newRow("name with an overlong slash")
            << "/api/course/add" << node_head + "a\xc0\xaf\"}]}" << 400;
        QTest::newRow("name with a cut character") << "/api/course/add" << node_head + "\xe4\xb8\"}]}" << 400;
        // The bytes sent are plain ASCII; the lone surrogate appears only once the escape is
        // decoded, so a check of the raw bytes would not find it.
        QTest::newRow("name with an escaped lone surrogate")
            << "/api/course/add" << node_head + "a\\udc00\"}]}" << 400;
        QTest::newRow("member name with a stray byte")
            << "/api/course/add" << QByteArray("{\"cour\xffses\":[]}") << 400;
        QTest::newRow("name in Chinese and an emoji")
            << "/api/course/add" << node_head + "\xe8\xaf\xbe\xe7\xa8\x8b \xf0\x9f\x8e\xac\"}]}" << 200;
        QTest::newRow("body an array") << "/api/configs" << QByteArray("[]") << 400;
        QTest::newRow("body a number") << "/api/configs" << QByteArray("5") << 400;
        QTest::newRow("body cut short") << "/api/configs" << QByteArray("{\"keys\": [") << 400;
        // A quote in a comment hid the values after it from the count made before the tree.
        QTest::newRow("values past the bound between comments in an array")
            << "/api/configs"
            << "{\"keys\":[/*\"*/" + QByteArray("1,").repeated(30000) + "1/*\"*/]}" << 400;
        QTest::newRow("values past the bound between comments after members")
            << "/api/configs"
            << "{\"a\":1/*\"*/,\"keys\":[" + QByteArray("1,").repeated(30000) + "1]/*\"*/}" << 400;
        QTest::newRow("a second value after the body")
            << "/api/configs" << QByteArray("{} {\"keys\":[]}") << 400;
        // No body at all counts as one without members, which this operation accepts.
        QTest::newRow("empty body") << "/api/configs" << QByteArray() << 200;
        QTest::newRow("unknown operation") << "/api/nothing" << QByteArray("{}") << 404;
    }

    void hostile_bodies() {
        QFETCH(QString, path);
        QFETCH(QByteArray, body);
        QFETCH(int, status);
        const ApiReply reply = api->post(path.toStdString(), body.toStdString(), token);
        QCOMPARE(reply.status, status);
        QVERIFY2(reply.strict_json, reply.body.substr(0, 200).c_str());
        QVERIFY(!reply.leaks_exception);
        if (status != 200) {
            QVERIFY(!reply.text().isEmpty());
            // Such words would show that the text came from the database engine or the JSON parser
            // rather than being worded for the reader.
            for (const char* inside : {"sqlite", "SQLITE", "stackLimit", "exception", "Json::"})
                QVERIFY2(!reply.text().contains(inside), qPrintable(reply.text()));
        }
        // Whatever was stored, the catalogue still reads as strict JSON.
        const ApiReply tree = api->post("/api/course/tree", "{}", token);
        QCOMPARE(tree.status, 200);
        QVERIFY(tree.strict_json);
    }

    // Texts no engine keeps as they came: a NUL (PostgreSQL ends a text there)
    // and surrogates not in pairs, escaped or as bytes. Refused alike on every
    // engine and through the proxy, in a record's name and in a sign-in name.
    void hostile_texts_data() {
        QTest::addColumn<QByteArray>("text");  // inside a JSON string, verbatim
        QTest::addColumn<bool>("taken");
        QTest::addColumn<QString>("stored");
        QTest::newRow("an escaped NUL") << QByteArray("a\\u0000b") << false << "";
        // The length is given because the constructor would otherwise stop at the NUL and the row
        // would send just "a".
        QTest::newRow("a NUL byte") << QByteArray("a\0b", 3) << false << "";
        QTest::newRow("a high surrogate before a letter") << QByteArray("\\ud800\\u0041") << false << "";
        QTest::newRow("a high surrogate at the end") << QByteArray("a\\ud800") << false << "";
        QTest::newRow("a low surrogate before a high one") << QByteArray("\\udc00\\ud800") << false << "";
        // ED A0 80 is what D800 gives when put through the three-byte scheme of UTF-8, which
        // excludes surrogates.
        QTest::newRow("a surrogate as bytes") << QByteArray("a\xed\xa0\x80") << false << "";
        // D83C and DFAC join to U+1F3AC, the same character as the four bytes F0 9F 8E AC expected
        // back.
        QTest::newRow("an escaped pair")
            << QByteArray("\\ud83c\\udfac") << true << QString::fromUtf8("\xf0\x9f\x8e\xac");
        QTest::newRow("an escaped backslash before u")
            << QByteArray("a\\\\ud800") << true << QString("a\\ud800");
    }
    void hostile_texts() {
        QFETCH(QByteArray, text);
        QFETCH(bool, taken);
        QFETCH(QString, stored);
        const QString uuid = new_id();
        const QByteArray node = "{\"courses\":[{\"uuid\":\"" + uuid.toUtf8() +
                                "\",\"parent_uuid\":\"0\",\"category\":6,\"name\":\"" + text + "\"}]}";
        QCOMPARE(api->post("/api/course/add", node.toStdString(), token).status, taken ? 200 : 400);
        // Read back as stored: the tree holds the node and its name as sent.
        const QString tree = QString::fromUtf8(
            QJsonDocument(api->post("/api/course/tree", "{}", token).data()).toJson(QJsonDocument::Compact));
        const bool found = tree.contains(uuid);
        if (found) {
            // Writing an object with just this name and cutting off its outer braces leaves the
            // member as it stands within the tree, for instance "name":"a". The tree was written
            // by Qt as well, so both sides use the same escapes.
            QString named = QString::fromUtf8(
                QJsonDocument(QJsonObject{{"name", stored}}).toJson(QJsonDocument::Compact));
            QVERIFY2(tree.contains(named.mid(1, named.size() - 2)), qPrintable(tree.right(400)));
        }
        // For a refused text this demands that the node is absent: a 400 that had stored it all
        // the same fails here.
        QCOMPARE(found, taken);
        // "alice" followed by the text never signs in as alice.
        const QByteArray login = "{\"account\":\"alice" + text + "\",\"password\":\"" +
                                 TestServer::password_digest("a-pass").toUtf8() + "\"}";
        // No token goes along. A readable name that no account has gives 403, an unreadable one
        // 400, as it does in a record.
        QCOMPARE(api->post("/api/login", login.toStdString()).status, taken ? 403 : 400);
    }

    // The limit is 1 TiB and includes it: 1024 to the fourth power is 1099511627776, which is
    // accepted, and one byte more is refused. The largest 64-bit number fits the integer type, yet
    // adding it to the space already used could overflow.
    void file_sizes_data() {
        QTest::addColumn<QByteArray>("size");
        QTest::addColumn<int>("status");
        QTest::newRow("negative") << QByteArray("-1") << 400;
        QTest::newRow("the largest 64-bit number") << QByteArray("9223372036854775807") << 400;
        QTest::newRow("one byte over 1 TiB") << QByteArray("1099511627777") << 400;
        QTest::newRow("past 64 bits") << QByteArray("18446744073709551616") << 400;
        QTest::newRow("1 TiB") << QByteArray("1099511627776") << 200;
        QTest::newRow("empty file") << QByteArray("0") << 200;
    }

    // Used space is the exact sum of what was accepted; nothing wraps.
    void file_sizes() {
        QFETCH(QByteArray, size);
        QFETCH(int, status);
        // Adding an empty list stores nothing but still reports used_space, which makes it a way
        // to read the total. The number is read as a double, exact for whole numbers up to 2 to
        // the 53rd, far above the 1 TiB or so reached here.
        const qint64 before =
            qint64(api->post("/api/files/add", "{\"files\":[]}", token).data()["used_space"].toDouble());
        const ApiReply reply = api->post("/api/files/add", file_with("size", size).toStdString(), token);
        QCOMPARE(reply.status, status);
        QVERIFY(reply.strict_json);
        const qint64 after =
            qint64(api->post("/api/files/add", "{\"files\":[]}", token).data()["used_space"].toDouble());
        // After a refusal the total must be the same to the byte. toLongLong() is evaluated only
        // for accepted sizes, so a text past 64 bits is never converted.
        QCOMPARE(after, status == 200 ? before + size.toLongLong() : before);
        QCOMPARE(api->post("/api/files/add", file_with("duration", "-2").toStdString(), token).status, 400);
    }

    // A uuid that is missing or empty makes the request itself wrong, 400; a well-formed one that
    // names nothing stored is 404.
    void required_uuids_data() {
        QTest::addColumn<QString>("path");
        QTest::addColumn<QByteArray>("body");
        QTest::addColumn<int>("status");
        QTest::newRow("course list without a uuid")
            << "/api/course/list" << QByteArray("{\"no_tree\":true}") << 400;
        QTest::newRow("course list with an empty uuid")
            << "/api/course/list" << QByteArray("{\"course_uuid\":\"\"}") << 400;
        QTest::newRow("course list of an unknown node")
            << "/api/course/list"
            << "{\"course_uuid\":\"" + new_id().toUtf8() + "\"}" << 404;
        QTest::newRow("order without a uuid")
            << "/api/files/order" << QByteArray("{\"files\":[{\"order_num\":1}]}") << 400;
        QTest::newRow("order of an unknown file")
            << "/api/files/order"
            << "{\"files\":[{\"uuid\":\"" + new_id().toUtf8() + "\",\"order_num\":1}]}" << 404;
    }

    void required_uuids() {
        QFETCH(QString, path);
        QFETCH(QByteArray, body);
        QFETCH(int, status);
        const ApiReply reply = api->post(path.toStdString(), body.toStdString(), token);
        QCOMPARE(reply.status, status);
        QVERIFY(!reply.text().isEmpty());
    }

    // The last column counts only for rows with 200. The others carry 0 as a filler, since
    // member_types returns before it reads the list.
    void member_types_data() {
        QTest::addColumn<QByteArray>("order");
        QTest::addColumn<int>("status");
        QTest::addColumn<int>("stored");
        QTest::newRow("integer") << QByteArray("7") << 200 << 7;
        QTest::newRow("integral number with a fraction") << QByteArray("7.0") << 200 << 7;
        QTest::newRow("decimal text") << QByteArray("\"7\"") << 200 << 7;
        QTest::newRow("negative decimal text") << QByteArray("\"-7\"") << 200 << -7;
        QTest::newRow("true") << QByteArray("true") << 200 << 1;
        QTest::newRow("fraction") << QByteArray("7.5") << 400 << 0;
        QTest::newRow("text with blanks") << QByteArray("\" 7\"") << 400 << 0;
        QTest::newRow("text past 64 bits") << QByteArray("\"99999999999999999999\"") << 400 << 0;
        QTest::newRow("number past 64 bits") << QByteArray("99999999999999999999") << 400 << 0;
        QTest::newRow("null") << QByteArray("null") << 400 << 0;
        QTest::newRow("array") << QByteArray("[7]") << 400 << 0;
    }

    // Integers are read from numbers, booleans and decimal texts; other types count as absent.
    void member_types() {
        QFETCH(QByteArray, order);
        QFETCH(int, status);
        QFETCH(int, stored);
        const QString uuid = new_id();
        QCOMPARE(api->post("/api/files/add", QJsonObject{{"files", QJsonArray{file_record(uuid, course, 1)}}},
                           token)
                     .status,
                 200);
        // Written by hand so that 7.0 or 99999999999999999999 reach the server exactly as the row
        // gives them; QJsonDocument would write them in its own form.
        const QByteArray body =
            "{\"files\":[{\"uuid\":\"" + uuid.toUtf8() + "\",\"order_num\":" + order + "}]}";
        QCOMPARE(api->post("/api/files/order", body.toStdString(), token).status, status);
        if (status != 200)
            return;
        const ApiReply list =
            api->post("/api/course/list", QJsonObject{{"course_uuid", course}, {"no_tree", true}}, token);
        for (const auto& file : list.data()["files"].toArray())
            if (file.toObject()["uuid"].toString() == uuid)
                QCOMPARE(file.toObject()["order_num"].toInt(), stored);
    }

    // One text column serves members of both types, because record_members turns what it reads
    // back into text: a duration sent as "61" is compared as "61" whether the reply holds a number
    // or a text. A null name is taken as left out and reads back empty.
    void record_members_data() {
        QTest::addColumn<QString>("member");
        QTest::addColumn<QByteArray>("value");
        QTest::addColumn<int>("status");
        QTest::addColumn<QString>("stored");
        QTest::newRow("text as text") << "name" << QByteArray("\"a.mp4\"") << 200 << "a.mp4";
        QTest::newRow("integer as text") << "name" << QByteArray("12") << 200 << "12";
        QTest::newRow("null text: absent") << "name" << QByteArray("null") << 200 << "";
        QTest::newRow("fraction as text") << "name" << QByteArray("1.5") << 400 << "";
        QTest::newRow("boolean as text") << "name" << QByteArray("true") << 400 << "";
        QTest::newRow("array as text") << "name" << QByteArray("[\"a\"]") << 400 << "";
        QTest::newRow("decimal text as integer") << "duration" << QByteArray("\"61\"") << 200 << "61";
        QTest::newRow("object as integer") << "duration" << QByteArray("{}") << 400 << "";
        QTest::newRow("word as integer") << "duration" << QByteArray("\"long\"") << 400 << "";
    }

    // A record member the server cannot read as its column's type is refused, not dropped.
    void record_members() {
        QFETCH(QString, member);
        QFETCH(QByteArray, value);
        QFETCH(int, status);
        QFETCH(QString, stored);
        QString uuid;
        const ApiReply reply =
            api->post("/api/files/add", file_with(member, value, &uuid).toStdString(), token);
        QCOMPARE(reply.status, status);
        if (status != 200) {
            // The error has to name the member, so that the sender can tell which part of the
            // record was refused.
            QVERIFY(reply.text().contains(member));
            return;
        }
        const ApiReply list =
            api->post("/api/course/list", QJsonObject{{"course_uuid", course}, {"no_tree", true}}, token);
        for (const auto& file : list.data()["files"].toArray())
            if (file.toObject()["uuid"].toString() == uuid)
                QCOMPARE(file.toObject()[member].toVariant().toString(), stored);
    }

    // A list reads the node, the nodes below it and their files (in one trip
    // where the database allows): each part lands in its own place.
    void lists_hold_their_own_parts() {
        // Three nodes form a line, top over child over grandchild; elsewhere stands beside them at
        // the top level and must not show up in what is read for top.
        const QString top = new_id(), child = new_id(), grandchild = new_id(), elsewhere = new_id();
        QCOMPARE(
            api->post("/api/course/add",
                      QJsonObject{{"courses", QJsonArray{node_record(top, "0", 8), node_record(child, top, 9),
                                                         node_record(grandchild, child, 10),
                                                         node_record(elsewhere, "0", 8)}}},
                      token)
                .status,
            200);
        QJsonArray files;
        // Each file's id is derived from its holder, so a file listed under the wrong node is
        // recognised by its id alone.
        for (const QString& holder : {top, child, grandchild, elsewhere})
            files.append(file_record(holder + "-f", holder, 10));
        QCOMPARE(api->post("/api/files/add", QJsonObject{{"files", files}}, token).status, 200);
        const auto uuids = [](const QJsonValue& list, const char* member = nullptr) {
            QStringList out;
            for (const auto& item : list.toArray())
                out << (member ? item.toObject()[member].toObject() : item.toObject())["uuid"].toString();
            return out;
        };
        // With no_tree only the direct level counts: child but not grandchild, and the file of top
        // but none from further down.
        const ApiReply flat =
            api->post("/api/course/list", QJsonObject{{"course_uuid", top}, {"no_tree", true}}, token);
        QCOMPARE(flat.status, 200);
        QCOMPARE(uuids(flat.data()["courses"]), QStringList{child});
        QCOMPARE(uuids(flat.data()["files"]), QStringList{top + "-f"});
        // The same tree again once the stored rows form a cycle (no request
        // can make one; a database edited by hand can): each node once.
        for (const bool cycle : {false, true}) {
            // Now top names grandchild as its parent, so the rows lead from top to child to
            // grandchild and back to top. A walk that did not notice a node it had already visited
            // would not end.
            if (cycle)
                QVERIFY(server.execute(
                    QString("UPDATE nodes SET parent_uuid = '%1' WHERE uuid = '%2'").arg(grandchild, top)));
            const ApiReply tree = api->post("/api/course/list", QJsonObject{{"course_uuid", top}}, token);
            QCOMPARE(tree.status, 200);
            QJsonObject branch = tree.data()["files_tree"].toObject();
            for (const QString& level : {top, child, grandchild}) {
                QCOMPARE(branch["myself"].toObject()["uuid"].toString(), level);
                QCOMPARE(uuids(branch["files"]), QStringList{level + "-f"});
                const QJsonArray below = branch["children"].toArray();
                // In the second pass top is stored below grandchild, yet grandchild must still
                // come back without children.
                QCOMPARE(below.size(), level == grandchild ? 0 : 1);
                branch = below.isEmpty() ? QJsonObject() : below[0].toObject();
            }
        }
    }

    void catalogue_depth_is_bounded() {
        QString parent = "0";
        QStringList chain;
        // The first node hangs under "0" and is level 1, and each later one hangs under the node
        // before it. So chain[i] lies at level i + 1, and the last, chain[31], at level 32, the
        // deepest allowed; the node tried after the loop would be level 33.
        for (int level = 1; level <= 32; ++level) {
            const QString uuid = new_id();
            const ApiReply reply = api->post(
                "/api/course/add", QJsonObject{{"courses", QJsonArray{node_record(uuid, parent, 9)}}}, token);
            QVERIFY2(reply.status == 200, qPrintable(QString::number(level)));
            chain << uuid;
            parent = uuid;
        }
        const ApiReply deeper =
            api->post("/api/course/add",
                      QJsonObject{{"courses", QJsonArray{node_record(new_id(), parent, 10)}}}, token);
        QCOMPARE(deeper.status, 400);
        QVERIFY(!deeper.text().isEmpty());
        // A small branch may not be moved where it would pass the limit either.
        const QString top = new_id(), below = new_id();
        QCOMPARE(api->post("/api/course/add",
                           QJsonObject{{"courses",
                                        QJsonArray{node_record(top, "0", 9), node_record(below, top, 10)}}},
                           token)
                     .status,
                 200);
        // chain[30] is level 31. There top would land at 32, within the limit, but below at 33, so
        // the server has to count what hangs under the moved node as well.
        QCOMPARE(api->post("/api/course/update",
                           QJsonObject{{"courses", QJsonArray{node_record(top, chain[30], 9)}}}, token)
                     .status,
                 400);
        // One level higher the branch just fits: chain[29] is level 30, top becomes 31 and below
        // 32.
        QCOMPARE(api->post("/api/course/update",
                           QJsonObject{{"courses", QJsonArray{node_record(top, chain[29], 9)}}}, token)
                     .status,
                 200);
        // Reads the full depth as one nested reply: a catalogue that may be stored must also be
        // readable.
        const ApiReply tree = api->post("/api/course/list", QJsonObject{{"course_uuid", chain[0]}}, token);
        QCOMPARE(tree.status, 200);
        QVERIFY(tree.strict_json);
    }

    // A write the database itself refuses fails the whole request, wherever
    // in the request it stands, and leaves nothing of it behind: a
    // transaction's last statement may reach the database only with the
    // commit, so its refusal must still come back as the request's answer.
    void refused_by_the_database_data() {
        // refused_at counts from 0. In a request of two records, 1 is the last, whose refusal may
        // show up only with the commit, and 0 is the first, with a sound one still to come.
        QTest::addColumn<QString>("route");
        QTest::addColumn<QString>("member");
        QTest::addColumn<int>("count");       // records in the request
        QTest::addColumn<int>("refused_at");  // the one the database refuses
        QTest::addColumn<bool>("update");     // the records exist and are renamed
        QTest::newRow("course added, the only record") << "/api/course/add"
                                                       << "courses" << 1 << 0 << false;
        QTest::newRow("course added, after a sound one") << "/api/course/add"
                                                         << "courses" << 2 << 1 << false;
        QTest::newRow("course added, before a sound one") << "/api/course/add"
                                                          << "courses" << 2 << 0 << false;
        QTest::newRow("course renamed, after a sound one") << "/api/course/update"
                                                           << "courses" << 2 << 1 << true;
        QTest::newRow("file added, after a sound one") << "/api/files/add"
                                                       << "files" << 2 << 1 << false;
        QTest::newRow("file added, the only record") << "/api/files/add"
                                                     << "files" << 1 << 0 << false;
    }

    void refused_by_the_database() {
        QFETCH(QString, route);
        QFETCH(QString, member);
        QFETCH(int, count);
        QFETCH(int, refused_at);
        QFETCH(bool, update);
        refuse_the_name_refused();
        const bool files = member == "files";
        QStringList ids;
        QJsonArray records;
        for (int i = 0; i < count; ++i) {
            ids << new_id();
            records.append(files ? file_record(ids[i], course, 10) : node_record(ids[i], course, 9));
        }
        const char* table = files ? "files" : "nodes";
        // A rename needs records to change, so they are first added under names the database
        // accepts. The one updating row is about courses, which is why the route is fixed here.
        if (update)
            QCOMPARE(api->post("/api/course/add", QJsonObject{{member, records}}, token).status, 200);
        // toObject() returns a copy, so the changed record has to be put back into the array.
        QJsonObject refused = records[refused_at].toObject();
        refused["name"] = "refused";
        records[refused_at] = refused;
        const ApiReply reply = api->post(route.toStdString(), QJsonObject{{member, records}}, token);
        // It is 500 and not a 4xx because the server's own checks find nothing wrong with the
        // name; the refusal comes from the trigger or constraint.
        QCOMPARE(reply.status, 500);
        // Nothing of the request stayed: no new record, no rename.
        const QList<QStringList> rows =
            server.query(QString("SELECT name FROM %1 WHERE uuid IN ('%2')").arg(table, ids.join("', '")));
        // A failed add leaves none of the rows, a failed rename leaves all of them, and the loop
        // then checks that none took the new name.
        QCOMPARE(rows.size(), update ? count : 0);
        for (const QStringList& row : rows) QVERIFY(row[0] != "refused");
    }
    // Records added under a node while it is deleted either went first (and
    // went with it) or were refused: nothing stays that names the deleted node.
    void adds_beside_a_delete_leave_no_orphan() {
        // Eight threads add under the parent while a ninth deletes it. Which comes first is up to
        // chance, hence the twelve rounds, each with a new parent.
        const int adders = 8;
        for (int round = 0; round < 12; ++round) {
            const QString parent = new_id();
            QCOMPARE(api->post("/api/course/add",
                               QJsonObject{{"courses", QJsonArray{node_record(parent, course, 9)}}}, token)
                         .status,
                     200);
            // Serves as a starting line: each thread makes its client, counts itself and yields
            // until the count passes adders, that is until all nine are there. Without it the
            // first threads could be done before the last had begun.
            std::atomic<int> ready{0};
            std::vector<std::thread> threads;
            // Each thread writes only the element of its own index, and the vector is read after
            // the joins. The -1 it starts with matches no status accepted below.
            QVector<int> status(adders + 1, -1);
            for (int w = 0; w <= adders; ++w) {
                std::string route = "/api/course/add";
                QJsonObject body{{"courses", QJsonArray{node_record(new_id(), parent, 10)}}};
                // The last index deletes; of the rest the odd ones add files and the even ones
                // nodes, four of each.
                if (w == adders) {
                    route = "/api/course/delete_ex";
                    body = QJsonObject{{"course_uuid", parent}};
                } else if (w % 2) {
                    route = "/api/files/add";
                    body = QJsonObject{{"files", QJsonArray{file_record(new_id(), parent, 10)}}};
                }
                // w, route and body change or go out of scope with each turn of the loop, so the
                // thread takes copies. What it uses by reference outlives it, as all threads are
                // joined before the round ends.
                threads.emplace_back([&, w, route, body] {
                    ApiClient own(server.port());
                    ++ready;
                    while (ready.load() <= adders) std::this_thread::yield();
                    status[w] = own.post(route, body, token).status;
                });
            }
            for (auto& t : threads) t.join();
            QCOMPARE(status[adders], 200);
            for (int w = 0; w < adders; ++w)
                QVERIFY2(status[w] == 200 || status[w] == 404, qPrintable(QString::number(status[w])));
            // A record can name the parent in two ways, by parent_uuid in nodes and by course_uuid
            // in files, so both tables are searched.
            const QList<QStringList> left =
                server.query(QString("SELECT uuid FROM nodes WHERE parent_uuid = '%1' UNION ALL SELECT uuid "
                                     "FROM files WHERE course_uuid = '%1'")
                                 .arg(parent));
            QVERIFY2(left.isEmpty(), qPrintable(QString("round %1: %2 left").arg(round).arg(left.size())));
        }
    }

    // Writes of one account sent at the same moment queue behind each other
    // and may share a transaction: each still gets its own answer, the sound
    // ones are all kept, and nothing stays of one that failed, whether the
    // server or the database refused it, first or after a sound record, and
    // whether its checks ran before its statement or inside it.
    void writes_at_once_keep_their_own_outcomes() {
        refuse_the_name_refused();
        const QString taken = new_id();
        QCOMPARE(api->post("/api/course/add",
                           QJsonObject{{"courses", QJsonArray{node_record(taken, course, 9)}}}, token)
                     .status,
                 200);
        // Kinds stands last, so its value is the number of real kinds, 7; it sizes the table below
        // and sets the cycle in w % Kinds.
        enum Kind {
            Sound,
            SoundFile,
            Duplicate,
            RefusedByDatabase,
            SoundThenDuplicate,
            FileOfNoNode,
            NodeOfNoParent,
            Kinds
        };
        // In the order of the enum: 409 for an id that is already stored, 500 for the database's
        // own refusal, 404 for a node or file placed under a node that does not exist.
        const int expected[Kinds] = {200, 200, 409, 500, 409, 404, 404};
        const auto is_file = [](Kind kind) { return kind == SoundFile || kind == FileOfNoNode; };
        // The last two writers add the same new node: one of them is first.
        const int writers = 18, twins = writers - 2;
        // The sixteen writers before the twins cycle through the kinds: 0, 7 and 14 are Sound, 1,
        // 8 and 15 SoundFile, and each other kind occurs twice. Successes and failures are thus
        // mixed in each round.
        for (int round = 0; round < 8; ++round) {
            QVector<QString> first(writers);
            QVector<int> status(writers, -1);
            const QString twin = new_id();
            std::atomic<int> ready{0};
            std::vector<std::thread> threads;
            for (int w = 0; w < writers; ++w) {
                // The id that the check after the joins looks for. A Duplicate writer sends the
                // taken id instead, so no row may carry its own.
                first[w] = w >= twins ? twin : new_id();
                const Kind kind = w >= twins ? Sound : Kind(w % Kinds);
                QJsonObject node = node_record(kind == Duplicate ? taken : first[w],
                                               kind == NodeOfNoParent ? new_id() : course, 9);
                if (kind == RefusedByDatabase)
                    node["name"] = "refused";
                QJsonArray records{node};
                // The first record is sound and may already be written when the second is refused,
                // so this shows whether the request is undone as a whole.
                if (kind == SoundThenDuplicate)
                    records.append(node_record(taken, course, 9));
                std::string route = "/api/course/add";
                QJsonObject body{{"courses", records}};
                if (is_file(kind)) {
                    route = "/api/files/add";
                    body = QJsonObject{{"files", QJsonArray{file_record(
                                                     first[w], kind == SoundFile ? course : new_id(), 10)}}};
                }
                threads.emplace_back([&, w, route, body] {
                    ApiClient own(server.port());
                    ++ready;
                    while (ready.load() < writers) std::this_thread::yield();
                    status[w] = own.post(route, body, token).status;
                });
            }
            for (auto& t : threads) t.join();
            // Which twin wins is left open, so the smaller and the larger status are compared: one
            // 200 and one 409, in either order.
            QCOMPARE(std::min(status[twins], status[twins + 1]), 200);
            QCOMPARE(std::max(status[twins], status[twins + 1]), 409);
            QCOMPARE(server.query(QString("SELECT uuid FROM nodes WHERE uuid = '%1'").arg(twin)).size(), 1);
            for (int w = 0; w < twins; ++w) {
                const Kind kind = Kind(w % Kinds);
                QVERIFY2(status[w] == expected[kind],
                         qPrintable(QString("round %1, writer %2: %3").arg(round).arg(w).arg(status[w])));
                const char* table = is_file(kind) ? "files" : "nodes";
                const int kept =
                    server.query(QString("SELECT uuid FROM %1 WHERE uuid = '%2'").arg(table, first[w]))
                        .size();
                // Only the two sound kinds leave a row, exactly one. For SoundThenDuplicate the id
                // sought is that of its sound first record, which must be gone.
                QVERIFY2(kept == (kind == Sound || kind == SoundFile ? 1 : 0),
                         qPrintable(QString("round %1, writer %2 kept %3").arg(round).arg(w).arg(kept)));
            }
        }
    }
};

// Provides main() with a QCoreApplication, so no display is needed. The moc output is included
// after it because the Q_OBJECT class is declared in a .cpp file and not in a header.
QTEST_GUILESS_MAIN(TestServerInput)
#include "tst_serverinput.moc"
