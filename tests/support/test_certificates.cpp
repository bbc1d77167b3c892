/*
 * Makes a test CA and a server certificate signed by it with the openssl command-line tool, then
 * loads them as Qt objects. The first call of instance() runs make(), whose three openssl runs
 * must keep their order, since the last one signs with files the first two wrote. Failures end in
 * fail(), so callers never receive a half-made set.
 */
#include "test_certificates.h"

#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <cstdio>
#include <cstdlib>

namespace {

// Aborting skips static destructors, so the temporary folder stays on disk after a failure.
[[noreturn]] void fail(const QString &why)
{
    std::fprintf(stderr, "test certificates: %s\n", qPrintable(why));
    std::abort();
}

void runOpenssl(const QString &folder, const QStringList &arguments)
{
    QProcess openssl;
    openssl.setWorkingDirectory(folder);
    openssl.setProcessChannelMode(QProcess::MergedChannels);
    openssl.start(QStringLiteral("openssl"), arguments);
    // waitForFinished() is also false when openssl could not be started. The exit code means
    // something only after a normal exit, so it is checked last.
    if (!openssl.waitForFinished(30000) || openssl.exitStatus() != QProcess::NormalExit ||
        openssl.exitCode() != 0) {
        fail(QStringLiteral("openssl %1 failed: %2 %3")
                 .arg(arguments.join(u' '), openssl.errorString(),
                      QString::fromLocal8Bit(openssl.readAll())));
    }
}

QByteArray readFile(const QString &path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        fail(QStringLiteral("cannot read %1").arg(path));
    return file.readAll();
}

TestCertificates make()
{
    // Kept for the life of the process: tests may hand caPemPath to the client.
    static QTemporaryDir folder;
    if (!folder.isValid())
        fail(QStringLiteral("no temporary folder"));
    const QString dir = folder.path();

    // Shared by both key-making runs, which still create separate keys. -nodes leaves the keys
    // unencrypted, so openssl asks for no passphrase and QSslKey needs none.
    const QStringList ecKey = {
        QStringLiteral("-newkey"), QStringLiteral("ec"), QStringLiteral("-pkeyopt"),
        QStringLiteral("ec_paramgen_curve:prime256v1"), QStringLiteral("-nodes")};
    // -x509 writes a self-signed certificate instead of a request; CA:TRUE and keyCertSign allow
    // it to sign the server's.
    runOpenssl(dir, QStringList{QStringLiteral("req"), QStringLiteral("-x509")} + ecKey +
                        QStringList{QStringLiteral("-keyout"), QStringLiteral("ca.key"),
                                    QStringLiteral("-out"), QStringLiteral("ca.pem"),
                                    QStringLiteral("-days"), QStringLiteral("7"),
                                    QStringLiteral("-subj"), QStringLiteral("/CN=Velmora Test CA"),
                                    QStringLiteral("-addext"),
                                    QStringLiteral("basicConstraints=critical,CA:TRUE"),
                                    QStringLiteral("-addext"),
                                    QStringLiteral("keyUsage=critical,keyCertSign,cRLSign")});
    runOpenssl(dir, QStringList{QStringLiteral("req")} + ecKey +
                        QStringList{QStringLiteral("-keyout"), QStringLiteral("server.key"),
                                    QStringLiteral("-out"), QStringLiteral("server.csr"),
                                    QStringLiteral("-subj"), QStringLiteral("/CN=localhost")});
    {
        // The block closes the file, flushing it to disk before the next openssl process reads it.
        QFile extensions(dir + QStringLiteral("/server.ext"));
        if (!extensions.open(QIODevice::WriteOnly))
            fail(QStringLiteral("cannot write server.ext"));
        // Clients match the host they connect to against subjectAltName; the IP entry is needed
        // because tests connect to 127.0.0.1.
        extensions.write("subjectAltName=DNS:localhost,IP:127.0.0.1\n"
                         "basicConstraints=critical,CA:FALSE\n"
                         "keyUsage=critical,digitalSignature,keyEncipherment\n"
                         "extendedKeyUsage=serverAuth\n");
    }
    runOpenssl(dir, {QStringLiteral("x509"), QStringLiteral("-req"), QStringLiteral("-in"),
                     QStringLiteral("server.csr"), QStringLiteral("-CA"), QStringLiteral("ca.pem"),
                     QStringLiteral("-CAkey"), QStringLiteral("ca.key"),
                     QStringLiteral("-CAcreateserial"), QStringLiteral("-out"),
                     QStringLiteral("server.pem"), QStringLiteral("-days"), QStringLiteral("7"),
                     QStringLiteral("-extfile"), QStringLiteral("server.ext")});

    TestCertificates made;
    made.caPemPath = dir + QStringLiteral("/ca.pem");
    made.ca = QSslCertificate(readFile(made.caPemPath), QSsl::Pem);
    made.server = QSslCertificate(readFile(dir + QStringLiteral("/server.pem")), QSsl::Pem);
    // QSsl::Ec has to match the key type in ecKey, or the key loads as null.
    made.serverKey = QSslKey(readFile(dir + QStringLiteral("/server.key")), QSsl::Ec, QSsl::Pem);
    // Qt reports unreadable PEM data only through null objects, so this also catches an empty file
    // from readFile().
    if (made.ca.isNull() || made.server.isNull() || made.serverKey.isNull())
        fail(QStringLiteral("openssl wrote certificates that Qt cannot read"));
    return made;
}

} // namespace

const TestCertificates &TestCertificates::instance()
{
    // Initialised once, even with several threads calling, so every server and client in the
    // process shares one CA.
    static const TestCertificates certificates = make();
    return certificates;
}
