/*
 * Runs openssl to write a key and a certificate valid for one day into the given folder.
 */
#include "testcert.h"
#include <QDir>
#include <QProcess>

bool make_test_certificate(const QString& folder, TestCertificate& out) {
    out.certificate = QDir(folder).filePath("cert.pem");
    out.key = QDir(folder).filePath("key.pem");
    QProcess openssl;
    openssl.start("openssl", {"req", "-x509", "-newkey", "rsa:2048", "-nodes", "-keyout", out.key, "-out",
                              out.certificate, "-days", "1", "-subj", "/CN=127.0.0.1", "-addext",
                              "subjectAltName=IP:127.0.0.1"});
    // waitForFinished() is also false when the tool could not be started, so a missing openssl
    // ends here too.
    return openssl.waitForFinished(60000) && openssl.exitStatus() == QProcess::NormalExit &&
           openssl.exitCode() == 0;
}
