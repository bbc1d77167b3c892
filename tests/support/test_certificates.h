#pragma once

#include <QSslCertificate>
#include <QSslKey>
#include <QString>

// A certificate authority and a server certificate for "localhost" and 127.0.0.1, made once
// per test process by running openssl into a temporary folder. Clients trust the CA only
// when a test adds it (ApiConfig's extra CA certificates), so a client without it must
// refuse the server.
struct TestCertificates {
    // Makes the certificates on first use; aborts the test process when openssl fails,
    // since no HTTPS test can run without them.
    static const TestCertificates &instance();

    QSslCertificate ca;
    QSslCertificate server;
    QSslKey serverKey;
    QString caPemPath; // the CA as a PEM file, for VELMORA_CA_FILE
};
