#pragma once
// A self-signed certificate for 127.0.0.1, made with the openssl tool for a
// test's TLS server: no client that verifies certificates may trust it.
#include <QString>

struct TestCertificate {
    QString certificate;  // PEM files in the given folder
    QString key;
};

// False when the openssl tool is missing or fails.
bool make_test_certificate(const QString& folder, TestCertificate& out);
