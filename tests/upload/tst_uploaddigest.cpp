// The digest an upload reads beside its sending: the whole file's SHA-256, a
// read that fails part-way reported as a failure with its reason, and a
// cancel (or sign-out) that stops the reading at once instead of waiting for
// the rest of a large file.
#include <QCryptographicHash>
#include <QFile>
#include <QTemporaryDir>
#include <QtTest>
#include <unistd.h>
#include "backgrounddigest.h"
#include "localfile.h"

namespace {

// Bytes this process has read so far, over all its threads.
qint64 bytes_read() {
    QFile io("/proc/self/io");
    if (!io.open(QIODevice::ReadOnly))
        return -1;
    for (const QByteArray& line : io.readAll().split('\n')) {
        if (line.startsWith("rchar:"))
            return line.mid(6).trimmed().toLongLong();
    }
    return -1;
}

}  // namespace

class TestUploadDigest : public QObject {
    Q_OBJECT
private slots:
    void digests_data();
    void digests();
    void cancel_stops_the_reading_data();
    void cancel_stops_the_reading();

private:
    QTemporaryDir dir;
};

void TestUploadDigest::digests_data() {
    QTest::addColumn<qint64>("cut_to");  // the file's size once opened; -1: left whole
    QTest::addColumn<QString>("error");
    QTest::newRow("whole file") << qint64(-1) << "";
    QTest::newRow("cut short while read") << qint64(3 << 20) << "文件在上传过程中变短了";
    QTest::newRow("emptied while read") << qint64(0) << "文件在上传过程中变短了";
}

void TestUploadDigest::digests() {
    QFETCH(qint64, cut_to);
    QFETCH(QString, error);
    const QString path = dir.filePath(QString("digest-%1.bin").arg(cut_to));
    QFile file(path);
    QVERIFY(file.open(QIODevice::WriteOnly));
    QByteArray bytes(8 << 20, '\0');
    for (int i = 0; i < bytes.size(); ++i) bytes[i] = char(i * 31 + (i >> 12));
    QCOMPARE(file.write(bytes), qint64(bytes.size()));
    file.close();
    upload::LocalFile local;
    std::string why;
    QVERIFY(local.open(path.toStdString(), why));
    // Shortened after it was opened for its size, as a file rewritten while it uploads.
    if (cut_to >= 0)
        QVERIFY(::truncate(path.toLocal8Bit().constData(), cut_to) == 0);
    upload::BackgroundDigest digest(local);
    std::string raw;
    const bool ok = digest.wait(raw, why, [] { return false; });
    QCOMPARE(ok, error.isEmpty());
    if (ok) {
        QCOMPARE(QByteArray::fromStdString(raw), QCryptographicHash::hash(bytes, QCryptographicHash::Sha256));
        QVERIFY(why.empty());
    } else {
        QVERIFY2(QString::fromStdString(why).contains(error), why.c_str());
        QVERIFY(QString::fromStdString(why).contains(path));
    }
}

void TestUploadDigest::cancel_stops_the_reading_data() {
    QTest::addColumn<bool>("waited");
    QTest::newRow("the upload is cancelled while it waits") << true;
    QTest::newRow("the upload ends before it waits") << false;
}

// A large file (sparse: it takes no room on the disk) whose whole digest would
// take seconds; stopped at once, its reading ends within a block or two.
void TestUploadDigest::cancel_stops_the_reading() {
    QFETCH(bool, waited);
    constexpr qint64 kSize = qint64(16) << 30;
    const QString path = dir.filePath("large.bin");
    QFile file(path);
    QVERIFY(file.open(QIODevice::WriteOnly) && file.resize(kSize));
    file.close();
    upload::LocalFile local;
    std::string why;
    QVERIFY(local.open(path.toStdString(), why));
    const qint64 before = bytes_read();
    QVERIFY(before >= 0);
    {
        upload::BackgroundDigest digest(local);
        if (waited) {
            std::string raw;
            QVERIFY(!digest.wait(raw, why, [] { return true; }));
            QVERIFY(why.empty());  // a cancel is no failure to report
        }
    }  // gone: its reading has stopped
    const qint64 read = bytes_read() - before;
    QVERIFY2(read < kSize / 16, qPrintable(QString("%1 of %2 bytes read").arg(read).arg(kSize)));
    QFile::remove(path);
}

QTEST_MAIN(TestUploadDigest)
#include "tst_uploaddigest.moc"
