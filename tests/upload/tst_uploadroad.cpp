// The program's upload road with the real module and the course server: a
// queued video reaches the server and its job learns the public address; a
// picture is stored where its address says.
#include <QEventLoop>
#include <QFile>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QTemporaryDir>
#include <QUuid>
#include <QtTest>
#include "course/items/uploadmgr.h"
#include "course/items/videoitem.h"
#include "fixtures.h"
#include "frame/gdata.h"
#include "frame/mgr.h"
#include "messagerecorder.h"
#include "modulefakes.h"
#include "share/iupload.h"
#include "testserver.h"

// Runs the program's own upload queue and picture upload against a local course server, with the
// upload module loaded as a real module. The setup signs an account in, registers a FakeNet that
// carries the session token, loads the modules and points the global settings at the server; both
// tests then share that manager, server and temporary directory. Each test writes a pattern file,
// uploads it under a fresh key and fetches the bytes back over HTTP, so the proof is what the
// server hands out and not only what the uploader reports.
class TestUploadRoad : public QObject {
    Q_OBJECT
private slots:
    void initTestCase();
    void cleanupTestCase();
    void video_through_the_queue();
    void picture();

private:
    QString new_key(const char* suffix) const;
    QByteArray fetch(const QString& url);

    TestServer m_server;
    uto::Mgr* m_mgr = nullptr;
    QTemporaryDir m_dir;
    int m_account = 0;
};

QString TestUploadRoad::new_key(const char* suffix) const {
    // The first arg() fills %1 alone; the two-string arg() then fills %2 and %3 in one pass.
    // Account 7 with ".png" gives "7-", a UUID without braces, and ".png".
    return QString("%1-%2%3").arg(m_account).arg(QUuid::createUuid().toString(QUuid::WithoutBraces), suffix);
}

QByteArray TestUploadRoad::fetch(const QString& url) {
    QNetworkAccessManager network;
    QNetworkReply* reply = network.get(QNetworkRequest(QUrl(url)));
    // get() returns at once and needs an event loop to make progress, so a local one runs until
    // the reply is finished.
    QEventLoop loop;
    connect(reply, &QNetworkReply::finished, &loop, &QEventLoop::quit);
    loop.exec();
    // A failed request gives an empty array, which cannot equal the non-empty patterns the tests
    // compare with.
    QByteArray data = reply->error() == QNetworkReply::NoError ? reply->readAll() : QByteArray();
    reply->deleteLater();
    return data;
}

void TestUploadRoad::initTestCase() {
    QVERIFY(m_server.add_account("alice", "a-pass"));
    QVERIFY2(m_server.start(), qPrintable(m_server.error()));
    auto* net = new FakeNet;
    net->token = m_server.sign_in("alice", "a-pass", &m_account).toStdString();
    QVERIFY(!net->token.empty());

    m_mgr = new uto::Mgr;
    app_mgr = m_mgr;
    QVERIFY(m_mgr->add_module(net));  // stands in for the signed-in network module
    m_mgr->load_modules(qEnvironmentVariable("UTO_BIN_DIR"));
    QVERIFY(dynamic_cast<share::IUpLoad*>(m_mgr->find_module("UpLoad")));

    global_data = new GData;
    global_data->set_value("upload_type", 5);
    global_data->set_value("flow_ip", m_server.address());
}

void TestUploadRoad::cleanupTestCase() {
    delete m_mgr;  // joins the module's threads
    // The global would otherwise keep the address of the deleted manager.
    app_mgr = nullptr;
}

void TestUploadRoad::video_through_the_queue() {
    MessageRecorder boxes;
    QByteArray data = pattern_bytes(3 * 1024 * 1024 + 5, 31);
    QString key = new_key(".uto6");
    VideoItem job;
    job.set_uto_path(write_fixture(m_dir.path(), "第一节.mp4.uto6", data));
    job.set_upload_key(key);
    UpLoadMgr queue;
    // The spy is connected before add(), so a signal sent early is counted too.
    QSignalSpy all_done(&queue, &UpLoadMgr::sg_AllUploadfinished);
    QVERIFY(queue.add(&job));
    QTRY_VERIFY_WITH_TIMEOUT(job.upload_finished(), 60000);
    QCOMPARE(job.download_url(), m_server.base_url() + "/upload/" + key);
    QCOMPARE(job.upload_text(), QString("上传完成"));
    QCOMPARE(fetch(job.download_url()), data);
    QCOMPARE(all_done.count(), 1);
    QCOMPARE(boxes.count(), 0);
}

void TestUploadRoad::picture() {
    QByteArray data = pattern_bytes(40000, 37);
    QString key = new_key(".png");
    QString path = write_fixture(m_dir.path(), "封面.png", data);
    std::string error;
    QVERIFY2(UpLoadMgr::upload_file(QFile::encodeName(path).toStdString(), key.toStdString(), error),
             error.c_str());
    // The address the program records for a picture.
    QCOMPARE(fetch(QString::fromStdString(global_data->image_domain(2)) + key), data);
}

QTEST_GUILESS_MAIN(TestUploadRoad)
#include "tst_uploadroad.moc"
