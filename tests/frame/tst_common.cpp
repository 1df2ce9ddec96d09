// Digests, Base64, the content hash and the folder helpers.
#include <QCryptographicHash>
#include <QTemporaryDir>
#include <QtTest>
#include <unistd.h>
#include "frame/common/base64.h"
#include "frame/common/common.h"
#include "frame/common/digest.h"
#include "frame/common/dirtools.h"
#include "frame/longwork.h"
#include <thread>

namespace {

// Checks text, file, folder and threading helpers against fixed strings, Qt's own digests and
// small trees built in temporary folders. make_file hands back the path it was given, so a call
// can sit inside the call under test. The content hash is checked row by row: pattern supplies the
// bytes, uto::content_hash and reference_hash both hash them, and both must match the row's
// constant. Tests do not build on each other; the one that sets the long-work note puts the old
// one back.
QString make_file(const QString& path, const QByteArray& bytes) {
    QFile file(path);
    file.open(QIODevice::WriteOnly | QIODevice::Truncate);
    file.write(bytes);
    return path;
}

// The i / 4096 term shifts each 4096-byte page by one: byte 0 is 0 and byte 4096 is 1, where i * 7
// alone would give 0 again. Neighbouring pages therefore differ, so a page read twice or skipped
// changes the digest.
QByteArray pattern(qint64 size) {
    QByteArray bytes(static_cast<int>(size), Qt::Uninitialized);
    for (qint64 i = 0; i < size; ++i)
        bytes[static_cast<int>(i)] = static_cast<char>((i * 7 + i / 4096) & 0xFF);
    return bytes;
}

// The content hash computed a second way, with Qt's SHA-1.
QString reference_hash(const QByteArray& bytes) {
    const int block = 4 * 1024 * 1024;
    QByteArray key;
    // Exactly 4 MiB still counts as one block and takes the short form. From one byte more, the
    // key holds the SHA-1 of the joined block digests, under the other leading byte.
    if (bytes.size() <= block) {
        key = char(0x16) + QCryptographicHash::hash(bytes, QCryptographicHash::Sha1);
    } else {
        QByteArray digests;
        // 8 MiB gives the offsets 0 and 4 MiB, so two digests and no empty third one; mid()
        // shortens the last block by itself.
        for (int at = 0; at < bytes.size(); at += block)
            digests += QCryptographicHash::hash(bytes.mid(at, block), QCryptographicHash::Sha1);
        key = char(0x96) + QCryptographicHash::hash(digests, QCryptographicHash::Sha1);
    }
    // One leading byte and 20 digest bytes make 21, which Base64 turns into 28 characters without
    // padding.
    return QString::fromLatin1(key.toBase64(QByteArray::Base64UrlEncoding));
}

}  // namespace

// Qt finds the tests through the private slots, so a new one must be declared here to run. A slot
// ending in _data fills the table for the slot of the same name.
class TestCommon : public QObject {
    Q_OBJECT
private slots:
    void text_vectors();
    void md5_file();
    void content_hash_data();
    void content_hash();
    void content_hash_refuses_what_it_cannot_cover();
    void make_path();
    void clear_dir();
    void list_entries();
    void uuid();
    void long_work_runs_beside_the_events();
};

void TestCommon::text_vectors() {
    QCOMPARE(uto::md5_text("abc"), std::string("900150983cd24fb0d6963f7d28e17f72"));
    QCOMPARE(uto::md5_text(""), std::string("d41d8cd98f00b204e9800998ecf8427e"));
    QCOMPARE(uto::base64_text("abc"), std::string("YWJj"));
    QCOMPARE(uto::base64_text("ab"), std::string("YWI="));
    QCOMPARE(uto::base64_text(""), std::string());
    QCOMPARE(uto::base64_text("ab\0cd"), std::string("YWI="));  // stops at the NUL
    unsigned char bytes[21];
    // The first byte, 0xFB, starts with the bits 111110, which is 62 and gives "-" in the URL
    // alphabet. That makes the last check below certain to meet a character where the two
    // alphabets differ.
    for (int i = 0; i < 21; ++i) bytes[i] = static_cast<unsigned char>(0xFB + i * 37);
    const std::string url = uto::base64url(bytes, 21);
    QCOMPARE(url.size(), size_t(28));
    QVERIFY(url.find_first_of("+/=") == std::string::npos);
    QVERIFY(url.find_first_of("-_") != std::string::npos);
}

void TestCommon::md5_file() {
    QTemporaryDir dir;
    // The odd 17 bytes leave a short last read for any even buffer size.
    const QByteArray bytes = pattern(3 * 1024 * 1024 + 17);
    const QString path = make_file(dir.filePath("数据 file.bin"), bytes);  // any Unicode path
    QCOMPARE(QString::fromStdString(uto::md5_file(path.toStdString())),
             QString(QCryptographicHash::hash(bytes, QCryptographicHash::Md5).toHex()));
    QCOMPARE(uto::md5_file(dir.filePath("missing").toStdString()), std::string());
}

void TestCommon::content_hash_data() {
    QTest::addColumn<qint64>("size");
    QTest::addColumn<QString>("prefix");    // first character: 0x16 gives "F", 0x96 gives "l"
    QTest::addColumn<QString>("expected");  // computed apart from this code, by another SHA-1
    const qint64 block = 4 * 1024 * 1024;
    // The column type is qint64 and Qt wants an exact match, so a plain 0, an int, would not do.
    QTest::newRow("empty") << qint64(0) << "F"
                           << "Fto5o-5ea0sNMlW_75VgGJCv2AcJ";
    QTest::newRow("one block exactly") << block << "F"
                                       << "FtSddMInb38WGO59SfVoVENkEEvm";
    QTest::newRow("one byte into the second block") << block + 1 << "l"
                                                    << "ltjk1f54SrwIHzSH_JRyLQbzPEmH";
    QTest::newRow("two blocks exactly") << 2 * block << "l"
                                        << "lhH2mZj8dkJKi2MB87X3RaaAldsW";
    QTest::newRow("three blocks and a tail") << 3 * block + 5 << "l"
                                             << "lvPozBOJ4L74cWS-uBZEGI5a3Wn7";
}

void TestCommon::content_hash() {
    QFETCH(qint64, size);
    QFETCH(QString, prefix);
    QFETCH(QString, expected);
    QTemporaryDir dir;
    const QByteArray bytes = pattern(size);
    const QString path = make_file(dir.filePath("f"), bytes);
    const QString hash = QString::fromStdString(uto::content_hash(path.toStdString()));
    QCOMPARE(hash, expected);
    // Hashing the same bytes the second way shows which side is wrong on a mismatch: the constant
    // or the code under test.
    QCOMPARE(reference_hash(bytes), expected);
    QVERIFY(hash.startsWith(prefix));

    QCOMPARE(uto::content_hash(make_file(dir.filePath("abc"), "abc").toStdString()),
             std::string("FqmZPjZHBoFquj4lcXhQwmyc0Nid"));
}

void TestCommon::content_hash_refuses_what_it_cannot_cover() {
    QTemporaryDir dir;
    QCOMPARE(uto::content_hash(dir.filePath("missing").toStdString()), std::string());
    QFile sparse(dir.filePath("huge"));  // sparse: no disk is used and nothing is read
    QVERIFY(sparse.open(QIODevice::WriteOnly));
    // One byte past 2550 blocks of 4 MiB must give an empty hash. The LL keeps the product, over
    // ten thousand million, from overflowing an int.
    QVERIFY(sparse.resize(2550LL * 4 * 1024 * 1024 + 1));
    sparse.close();
    QCOMPARE(uto::content_hash(sparse.fileName().toStdString()), std::string());
    // A file that ends before the size it had when opened, as one that shrinks
    // while it is read: a kernel attribute file says 4096 bytes and holds a few.
    QFile shorter("/sys/devices/virtual/net/lo/mtu");
    // readAll goes on to the real end whatever size() says, so this confirms the file is short
    // before relying on it. QSKIP leaves the function, and the check below does not run.
    if (!shorter.open(QIODevice::ReadOnly) || shorter.readAll().size() >= shorter.size())
        QSKIP("no attribute file that says more bytes than it holds");
    QCOMPARE(uto::content_hash(shorter.fileName().toStdString()), std::string());
}

void TestCommon::make_path() {
    QTemporaryDir dir;
    QVERIFY(uto::make_path(dir.path() + "/a//b/c"));
    QVERIFY(QFileInfo(dir.filePath("a/b/c")).isDir());
    QVERIFY(uto::make_path(dir.path() + "/a/b"));  // all there already
    make_file(dir.filePath("file"), "x");
    QVERIFY(!uto::make_path(dir.path() + "/file/sub"));  // a file stands in the way
}

void TestCommon::clear_dir() {
    QTemporaryDir dir;
    const QString root = dir.filePath("root");
    QVERIFY(uto::make_path(root + "/x/y/z"));
    make_file(root + "/top.txt", "1");
    make_file(root + "/.hidden", "1");
    make_file(root + "/x/y/deep.txt", "1");
    QVERIFY(uto::make_path(root + "/stuck"));
    make_file(root + "/stuck/kept", "1");
    // Without write permission on the folder, its entry "kept" cannot be removed, so the folder
    // cannot go either. The file has to be made before this line.
    QVERIFY(QFile::setPermissions(root + "/stuck", QFileDevice::ReadOwner | QFileDevice::ExeOwner));

    QVERIFY(uto::clear_dir(root));  // ends although one folder resists
    // Gives write permission back so that the second clear_dir, and the temporary folder's own
    // removal, can succeed. For root the folder may be gone already, and the failure does not
    // matter.
    QFile::setPermissions(root + "/stuck",
                          QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
    QStringList left = QDir(root).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot);
    if (geteuid() != 0)  // root may delete anything
        QCOMPARE(left, QStringList{"stuck"});
    QVERIFY(uto::clear_dir(root));
    QVERIFY(QDir(root).isEmpty(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot));
    QVERIFY(QFileInfo(root).isDir());
    QVERIFY(!uto::clear_dir(dir.filePath("missing")));
}

void TestCommon::list_entries() {
    QTemporaryDir dir;
    QVERIFY(uto::make_path(dir.path() + "/a/b"));
    make_file(dir.filePath("a/b/f"), "1");
    make_file(dir.filePath("g"), "1");
    // The last argument limits the depth: 1 gives nothing, 2 reaches a and g, 3 adds a/b, and 9
    // also reaches a/b/f. The comparisons fix the order too, with a folder just before its
    // contents.
    QCOMPARE(uto::list_entries(dir.path(), false, 1), QStringList());
    QCOMPARE(uto::list_entries(dir.path(), false, 2), (QStringList{dir.filePath("a"), dir.filePath("g")}));
    QCOMPARE(uto::list_entries(dir.path(), true, 3),
             (QStringList{dir.filePath("a"), dir.filePath("a/b"), dir.filePath("g")}));
    QCOMPARE(uto::list_entries(dir.path(), true, 9).size(), 4);
    QCOMPARE(uto::list_entries(dir.filePath("missing"), true, 9), QStringList());
}

void TestCommon::uuid() {
    uto::Common common;
    const std::string a = common.new_uuid(), b = common.new_uuid();
    QVERIFY(a != b);
    QCOMPARE(a.size(), size_t(36));
    QVERIFY(QRegularExpression("^[0-9a-f]{8}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{12}$")
                .match(QString::fromStdString(a))
                .hasMatch());
    QCOMPARE(common.reserved(), std::string());
}

// Long work runs on a thread of its own while this thread's events go on (a
// window keeps painting), the note is shown and closed, and run_long returns
// only once the work is done.
void TestCommon::long_work_runs_beside_the_events() {
    int ticks = 0;
    QTimer timer;
    QObject::connect(&timer, &QTimer::timeout, [&ticks] { ++ticks; });
    // With a tick due every 10 ms and work that sleeps 300 ms, even a slow machine should count
    // one, provided the waiting thread handles its events.
    timer.start(10);
    QString shown;
    bool closed = false;
    // The handler returns the function that closes the note. It captures locals by reference, so
    // it must be replaced before this function ends.
    const uto::LongWorkNote previous = uto::set_long_work_note([&](const QString& text) {
        shown = text;
        return std::function<void()>([&closed] { closed = true; });
    });
    const std::thread::id caller = std::this_thread::get_id();
    // Starts equal to caller, so work that never ran, or ran on this thread, fails the check
    // below.
    std::thread::id worker = caller;
    bool done = false;
    uto::run_long("检查", [&] {
        worker = std::this_thread::get_id();
        QThread::msleep(300);
        done = true;
    });
    uto::set_long_work_note(previous);
    QVERIFY(done);
    QVERIFY(worker != caller);
    QVERIFY(ticks > 0);
    QCOMPARE(shown, QString("检查"));
    QVERIFY(closed);
}

QTEST_GUILESS_MAIN(TestCommon)
#include "tst_common.moc"
