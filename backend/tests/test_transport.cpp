// The service's transport as an outsider meets it: raw TLS connections that send oversized,
// endless or slow requests, pipelined requests, weak TLS offers, and the files and start-up
// checks of the executable itself.

#include "service_fixture.h"

#include <QDirIterator>
#include <QFileInfo>
#include <QJsonDocument>
#include <QProcess>
#include <QSignalSpy>
#include <QSslCipher>
#include <QSslSocket>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <QUrl>
#include <sys/stat.h>

namespace {

// Runs the service's executable through a fixture and talks to it over hand-written HTTP on raw
// sockets, so that replies, closes and refused handshakes can be observed directly. One running
// service is shared by the tests, and two of them restart it with other options, so the order of
// the slots matters: what such a test sets stays in force for those after it. A typical test opens
// a connection with connectTls(), writes bytes, lets the event loop collect the answer, and then
// either splits it with takeReplies() or waits for the close. The tests of files and of the key
// pair start the executable themselves as a separate process.
const QByteArray kApi = "/vpn-api/api";

// One HTTP/1.1 reply read off a raw connection.
struct RawReply {
    // 0 when the status line holds no number at the expected place.
    int status = 0;
    // Status line and header lines, without the blank line that ends them.
    QByteArray head;
    QByteArray body;
};

// Splits complete replies off the front of `bytes` (the test's own reading of its replies).
QList<RawReply> takeReplies(QByteArray *bytes)
{
    // A reply that is not yet complete stays in `bytes`, so a caller can append what arrives later
    // and call again. The result is empty until one whole reply is there.
    QList<RawReply> replies;
    for (;;) {
        const qsizetype end = bytes->indexOf("\r\n\r\n");
        if (end < 0)
            return replies;
        RawReply reply;
        reply.head = bytes->left(end);
        // "HTTP/1.1 " is nine characters long, so the three digits of the status start at index 9.
        reply.status = reply.head.mid(9, 3).toInt();
        // A reply without a Content-Length counts as having an empty body; chunked replies are not
        // understood here.
        qsizetype length = 0;
        for (const QByteArray &line : reply.head.split('\n')) {
            if (line.toLower().startsWith("content-length:"))
                length = line.mid(15).trimmed().toLongLong();
        }
        // The 4 is the blank line's "\r\n\r\n". With a head of 100 bytes and a length of 20, the
        // reply is complete at 124 bytes; with 123 nothing is taken.
        if (bytes->size() < end + 4 + length)
            return replies;
        reply.body = bytes->mid(end + 4, length);
        bytes->remove(0, end + 4 + length);
        replies.append(reply);
    }
}

// Answers an empty string on success, and otherwise what openssl wrote to its error output. The
// fixed suffix keeps a failure from looking like success when openssl wrote nothing or could not
// be started.
QString runOpenssl(const QString &folder, const QStringList &arguments)
{
    QProcess openssl;
    openssl.setWorkingDirectory(folder);
    openssl.start(QStringLiteral("openssl"), arguments);
    if (!openssl.waitForFinished(60000) || openssl.exitCode() != 0)
        return QString::fromLocal8Bit(openssl.readAllStandardError()) +
               QStringLiteral(" (openssl)");
    return {};
}

// A self-signed certificate for localhost with a new key of the given openssl -newkey kind.
QString makeCertificate(const QString &folder, const QString &name, const QString &newKey)
{
    // Leaves <name>.key and <name>.pem in `folder`, valid for two days. -nodes stores the key
    // without a passphrase, so nothing has to prompt for one when the key is loaded.
    return runOpenssl(
        folder, {QStringLiteral("req"), QStringLiteral("-x509"), QStringLiteral("-newkey"), newKey,
                 QStringLiteral("-nodes"), QStringLiteral("-keyout"), name + QStringLiteral(".key"),
                 QStringLiteral("-out"), name + QStringLiteral(".pem"), QStringLiteral("-days"),
                 QStringLiteral("2"), QStringLiteral("-subj"), QStringLiteral("/CN=localhost")});
}

} // namespace

// Qt Test runs the private slots in the order they are declared, initTestCase() first and
// cleanupTestCase() last. A slot with a _data twin is called once for each row, on the same
// object, so members carry over from row to row.
class TransportTest final : public QObject {
    Q_OBJECT

private:
    ServiceFixture m_service;
    // Result of the latest restart(); it tells cleanupTestCase() whether there is a service to
    // stop.
    bool m_started = false;
    // Set once the service runs with the short time-outs, so that just the first row of
    // stalledConnectionsAreClosed() pays for a restart. restart() does not clear it.
    bool m_shortTimeouts = false;
    // Holds the certificates, keys and databases the tests make; removed along with the test
    // object.
    QTemporaryDir m_dir;

    // Asked anew for each connection instead of being stored, because a restart may change the
    // base URL. That URL has to name its port: QUrl::port() answers -1 for one that does not.
    quint16 port() const { return quint16(QUrl(m_service.baseUrl()).port()); }

    // A TLS connection to the service; the tests check the transport, not the certificate.
    std::unique_ptr<QSslSocket> connectTls(const QSslConfiguration &base)
    {
        // Returns the socket whether or not the handshake succeeded, so a caller has to check
        // isEncrypted(). weakTlsIsRefused() depends on this to observe a refusal.
        auto socket = std::make_unique<QSslSocket>();
        QSslConfiguration tls = base;
        tls.setPeerVerifyMode(QSslSocket::VerifyNone);
        socket->setSslConfiguration(tls);
        socket->connectToHostEncrypted(QStringLiteral("127.0.0.1"), port());
        (void)QTest::qWaitFor(
            [&] {
                // The second condition ends the wait as soon as a handshake is refused, instead of
                // after the full 20 seconds.
                return socket->isEncrypted() ||
                       socket->state() == QAbstractSocket::UnconnectedState;
            },
            20000);
        return socket;
    }
    std::unique_ptr<QSslSocket> connectTls()
    {
        return connectTls(QSslConfiguration::defaultConfiguration());
    }

    static bool waitClosed(QAbstractSocket *socket, int milliseconds)
    {
        // qWaitFor() keeps the event loop running, so the readyRead handlers of the tests still
        // collect data while this waits.
        return QTest::qWaitFor(
            [socket] { return socket->state() == QAbstractSocket::UnconnectedState; },
            milliseconds);
    }

    // Starts the service with extra `serve` options (after a stop if it ran).
    bool restart(const QStringList &arguments)
    {
        // Also reached from initTestCase(), before any start, so stop() has to accept a service
        // that is not running.
        m_service.stop();
        m_service.setServeArguments(arguments);
        QString error;
        bool skip = false;
        m_started = m_service.start(&error, &skip);
        if (!m_started)
            qWarning("%s", qPrintable(error));
        return m_started;
    }

    // Writes `chunk` again and again until `total` bytes went out or the service hung up;
    // answers how much went out.
    static qint64 stream(QSslSocket *socket, const QByteArray &chunk, qint64 total)
    {
        qint64 sent = 0;
        // A result below `total` therefore means that the connection left the connected state. A
        // full run may exceed `total` by less than one chunk, since chunks are not cut.
        while (sent < total && socket->state() == QAbstractSocket::ConnectedState) {
            socket->write(chunk);
            sent += chunk.size();
            // Keep at most a little in flight, so "sent" is close to what the service got.
            (void)QTest::qWaitFor(
                [socket] {
                    return socket->state() != QAbstractSocket::ConnectedState ||
                           socket->bytesToWrite() + socket->encryptedBytesToWrite() < 256 * 1024;
                },
                20000);
        }
        return sent;
    }

private slots:
    void initTestCase()
    {
        QVERIFY(m_dir.isValid());
        QVERIFY(restart({}));
    }

    void cleanupTestCase()
    {
        if (m_started)
            m_service.stop();
        // A bad exit code is just reported here, along with the service's output; it does not fail
        // the run.
        if (m_service.serviceExitCode() != 0)
            qWarning("the service ended with %d: %s", m_service.serviceExitCode(),
                     m_service.serviceOutput().constData());
    }

    void declaredOversizedBodyIsRefusedAtOnce()
    {
        auto socket = connectTls();
        QVERIFY(socket->isEncrypted());
        // Declares 256 MiB but sends nine bytes of it. A service that waited for the body before
        // judging its size would not answer in time.
        socket->write("POST " + kApi +
                      "/auth/login.php HTTP/1.1\r\n"
                      "Host: localhost\r\nContent-Type: application/json\r\n"
                      "Content-Length: 268435456\r\n\r\n{\"email\":");
        QByteArray received;
        connect(socket.get(), &QIODevice::readyRead, this, [&] { received += socket->readAll(); });
        QVERIFY2(waitClosed(socket.get(), 15000), received.constData());
        // Picks up bytes that were still buffered in the socket when the close was noticed.
        received += socket->readAll();
        const auto replies = takeReplies(&received);
        QCOMPARE(replies.size(), 1);
        QCOMPARE(replies[0].status, 413);
        const QJsonObject body = QJsonDocument::fromJson(replies[0].body).object();
        // A missing "success" would be an undefined value, which differs from false, so this also
        // proves that the body is JSON with that field.
        QCOMPARE(body.value(QStringLiteral("success")), QJsonValue(false));
    }

    void endlessRequestIsCutOff_data()
    {
        QTest::addColumn<QByteArray>("head");
        QTest::addColumn<QByteArray>("chunk");
        const QByteArray post = "POST " + kApi + "/auth/login.php HTTP/1.1\r\nHost: localhost\r\n";
        // The chunk size is written in hexadecimal: 4000 is 0x4000, or 16384 bytes, matching the
        // data after it. The closing chunk of size zero is not sent, so the body has no end.
        QByteArray chunked = "4000\r\n" + QByteArray(0x4000, 'a') + "\r\n";
        QTest::newRow("chunked body") << post + "Transfer-Encoding: chunked\r\n\r\n" << chunked;
        // The two declared bytes complete the first request, so what follows can be nothing but
        // the start of another one, which has no line end.
        QTest::newRow("more body than declared")
            << post + "Content-Length: 2\r\n\r\n{}" << QByteArray(0x4000, 'b');
        QTest::newRow("head without end") << post + "X-Filler: " << QByteArray(0x4000, 'c');
    }

    void endlessRequestIsCutOff()
    {
        QFETCH(QByteArray, head);
        QFETCH(QByteArray, chunk);
        auto socket = connectTls();
        QVERIFY(socket->isEncrypted());
        socket->write(head);
        // 64 MiB, or 4096 writes of a 16 KiB chunk: far more than the buffers on the way can
        // swallow, so reaching it means that the service kept reading.
        const qint64 total = 64 * 1024 * 1024;
        const qint64 sent = stream(socket.get(), chunk, total);
        // Kernel buffers take some megabytes after the service stopped reading.
        QVERIFY2(sent < total, qPrintable(QStringLiteral("sent %1 bytes").arg(sent)));
        QVERIFY(waitClosed(socket.get(), 15000));
    }

    void keptAliveConnectionServesAgain()
    {
        auto socket = connectTls();
        QVERIFY(socket->isEncrypted());
        QByteArray received;
        connect(socket.get(), &QIODevice::readyRead, this, [&] { received += socket->readAll(); });
        const QByteArray request =
            "GET " + kApi + "/user_status.php HTTP/1.1\r\nHost: localhost\r\n\r\n";
        // takeReplies() removes the first reply from `received`, so the second round can pass only
        // with a new reply on the same connection. Without a token the expected answer is 401,
        // which must not cost the client its connection.
        for (int round = 0; round < 2; ++round) {
            socket->write(request);
            QList<RawReply> replies;
            QVERIFY(QTest::qWaitFor([&] { return !(replies = takeReplies(&received)).isEmpty(); },
                                    15000));
            QCOMPARE(replies[0].status, 401);
            QTest::qWait(500); // well inside the idle time-out
            QCOMPARE(socket->state(), QAbstractSocket::ConnectedState);
        }
    }

    void pipelinedRepliesComeInRequestOrder()
    {
        const QByteArray token = m_service.registerAccount(QStringLiteral("pipeline@example.com"),
                                                           QStringLiteral("correct horse 1"));
        QVERIFY(!token.isEmpty());
        auto socket = connectTls();
        QVERIFY(socket->isEncrypted());
        QByteArray received;
        connect(socket.get(), &QIODevice::readyRead, this, [&] { received += socket->readAll(); });
        // The first runs wg before it answers; the others answer at once.
        const QByteArray auth = "Host: localhost\r\nX-Auth-Token: " + token + "\r\n";
        // All three requests go out in one write, before any reply is read. Each has a distinct
        // expected answer, a wg_config, the account's address and a 404, so a swapped order shows.
        socket->write("GET " + kApi + "/servers.php?id=1 HTTP/1.1\r\n" + auth + "\r\n" + "GET " +
                      kApi + "/user_status.php HTTP/1.1\r\n" + auth + "\r\n" + "GET " + kApi +
                      "/nowhere HTTP/1.1\r\n" + auth + "\r\n");
        QList<RawReply> replies;
        QVERIFY(QTest::qWaitFor(
            [&] {
                // Appends, since the replies may arrive spread over several reads.
                replies += takeReplies(&received);
                return replies.size() >= 3;
            },
            20000));
        QCOMPARE(replies.size(), 3);
        QCOMPARE(replies[0].status, 200);
        QVERIFY2(replies[0].body.contains("wg_config"), replies[0].body.constData());
        QCOMPARE(replies[1].status, 200);
        QVERIFY2(replies[1].body.contains("pipeline@example.com"), replies[1].body.constData());
        QCOMPARE(replies[2].status, 404);
    }

    void filesAreOwnerOnly()
    {
        // A permissive umask, as a shell of an administrator may have.
        const mode_t saved = ::umask(022);
        // This only builds the path. Neither "init" nor "data" exists yet, so init-db has to
        // create both.
        const QString data = m_dir.filePath(QStringLiteral("init/data"));
        QProcess init;
        init.start(QStringLiteral(VELMORA_SERVICE_EXE),
                   {QStringLiteral("init-db"), QStringLiteral("--data-dir"), data});
        // The umask belongs to the whole process and is inherited by the child. It is put back
        // before the first check, because a failing QVERIFY returns from the function at once.
        const bool finished = init.waitForFinished(60000);
        ::umask(saved);
        QVERIFY(finished);
        QCOMPARE(init.exitCode(), 0);

        // Also what `serve` made while it ran: its data folder, database, reset mails.
        QVERIFY(m_service
                    .registerAccount(QStringLiteral("files@example.com"),
                                     QStringLiteral("correct horse 2"))
                    .size() > 0);
        m_service.call("POST",
                       QString::fromLatin1(kApi) + QStringLiteral("/auth/forgot_password.php"),
                       R"({"email":"files@example.com"})");
        for (const QString &root : {data, m_service.dataDir()}) {
            QStringList seen;
            QDirIterator it(root,
                            QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot,
                            QDirIterator::Subdirectories);
            // The iterator lists what is inside a folder but not the folder itself, so the root is
            // added by hand.
            QStringList paths{root};
            while (it.hasNext())
                paths.append(it.next());
            for (const QString &path : paths) {
                struct stat info {};
                QCOMPARE(::stat(QFile::encodeName(path).constData(), &info), 0);
                // Mode 0600 or 0700 passes. A file made as 0666 under umask 022 becomes 0644, and
                // 0644 & 077 is 044, so it fails.
                QVERIFY2(
                    (info.st_mode & 077) == 0,
                    qPrintable(
                        QStringLiteral("%1 has mode %2").arg(path).arg(info.st_mode & 0777, 0, 8)));
                seen.append(QFileInfo(path).fileName());
            }
            // Guards against an empty pass: had the walk found no database, the mode checks above
            // would have proved little.
            QVERIFY2(seen.contains(QStringLiteral("velmora.sqlite3")), qPrintable(seen.join(u' ')));
        }
    }

    void mismatchedKeyIsRefusedAtStart()
    {
        const QString folder = m_dir.filePath(QStringLiteral("mismatch"));
        QVERIFY(QDir().mkpath(folder));
        // Two valid pairs are made and then crossed below: the certificate of "one" with the key
        // of "two". Each file is fine by itself, so just the comparison of the two can fail.
        QCOMPARE(makeCertificate(folder, QStringLiteral("one"), QStringLiteral("rsa:2048")),
                 QString());
        QCOMPARE(makeCertificate(folder, QStringLiteral("two"), QStringLiteral("rsa:2048")),
                 QString());
        QProcess service;
        service.setProcessChannelMode(QProcess::MergedChannels);
        service.start(QStringLiteral(VELMORA_SERVICE_EXE),
                      {QStringLiteral("serve"), QStringLiteral("--port"), QStringLiteral("0"),
                       QStringLiteral("--data-dir"), folder + QStringLiteral("/data"),
                       QStringLiteral("--cert"), folder + QStringLiteral("/one.pem"),
                       QStringLiteral("--key"), folder + QStringLiteral("/two.key")});
        // A service that accepted the pair would go on running, so the time-out is the failure
        // case. It is stopped before QFAIL, which leaves the function.
        if (!service.waitForFinished(30000)) {
            service.terminate();
            service.waitForFinished(10000);
            QFAIL(qPrintable(QStringLiteral("the service ran: ") +
                             QString::fromUtf8(service.readAll())));
        }
        const QByteArray output = service.readAll();
        // Checked apart from the exit code, so that a crash does not count as a refusal.
        QVERIFY(service.exitStatus() == QProcess::NormalExit);
        QVERIFY2(service.exitCode() != 0, output.constData());
        QVERIFY2(!output.contains("listening"), output.constData());
        // The message has to name the key file, so that an administrator can tell which option to
        // correct.
        QVERIFY2(output.contains("two.key"), output.constData());
    }

    void stalledConnectionsAreClosed_data()
    {
        QTest::addColumn<bool>("tls");
        QTest::addColumn<QByteArray>("start");
        QTest::addColumn<QByteArray>("drip"); // sent every 300 ms, for ever
        const QByteArray post = "POST " + kApi + "/auth/login.php HTTP/1.1\r\nHost: localhost\r\n";
        // Sent over plain TCP, with nothing after it, so the service is left waiting for the rest
        // of the handshake.
        QTest::newRow("TLS handshake never finishes")
            << false << QByteArray("\x16\x03\x01") << QByteArray();
        QTest::newRow("idle after the handshake") << true << QByteArray() << QByteArray();
        QTest::newRow("head trickles in") << true << post << QByteArray("X");
        // At one byte every 300 ms, 60000 bytes would take five hours. The connection is never
        // silent for the two seconds of the idle time-out, so this row needs the limit on the
        // whole request.
        QTest::newRow("body trickles in") << true << post + "Content-Length: 60000\r\n\r\n"
                                          << QByteArray("y");
    }

    void stalledConnectionsAreClosed()
    {
        QFETCH(bool, tls);
        QFETCH(QByteArray, start);
        QFETCH(QByteArray, drip);
        // Short time-outs, so stalls show within seconds. (A client of the fixture that
        // reused a connection right as it timed out would race the close: no calls follow.)
        if (!m_shortTimeouts) {
            QVERIFY(restart({QStringLiteral("--idle-timeout"), QStringLiteral("2"),
                             QStringLiteral("--request-timeout"), QStringLiteral("3"),
                             QStringLiteral("--handshake-timeout"), QStringLiteral("2")}));
            m_shortTimeouts = true;
        }
        std::unique_ptr<QTcpSocket> socket;
        if (tls) {
            socket = connectTls();
            // The cast is sound because this branch has just stored a QSslSocket in the base class
            // pointer.
            QVERIFY(static_cast<QSslSocket *>(socket.get())->isEncrypted());
        } else {
            socket = std::make_unique<QTcpSocket>();
            socket->connectToHost(QStringLiteral("127.0.0.1"), port());
            QVERIFY(socket->waitForConnected(10000));
        }
        socket->write(start);
        // Declared after the socket, so it is destroyed first and cannot fire into a deleted one.
        // For rows with an empty drip it ticks without sending.
        QTimer dripper;
        connect(&dripper, &QTimer::timeout, socket.get(), [&] {
            if (!drip.isEmpty() && socket->state() == QAbstractSocket::ConnectedState)
                socket->write(drip);
        });
        dripper.start(300);
        // The time-outs are 2 and 3 seconds here; generous room for a loaded machine.
        QVERIFY(waitClosed(socket.get(), 30000));
    }

    void weakTlsIsRefused_data()
    {
        QTest::addColumn<QSsl::SslProtocol>("protocol");
        QTest::addColumn<QString>("cipher"); // empty: the client's defaults
        QTest::addColumn<bool>("accepted");
        QTest::newRow("TLS 1.3") << QSsl::TlsV1_3 << QString() << true;
        QTest::newRow("TLS 1.2 ECDHE AES-GCM")
            << QSsl::TlsV1_2 << QStringLiteral("ECDHE-RSA-AES128-GCM-SHA256") << true;
        QTest::newRow("TLS 1.2 ECDHE ChaCha20")
            << QSsl::TlsV1_2 << QStringLiteral("ECDHE-RSA-CHACHA20-POLY1305") << true;
        // Differs from the accepted AES-GCM row in its key exchange alone, so a refusal here
        // points at that and not at the encryption.
        QTest::newRow("static RSA key exchange")
            << QSsl::TlsV1_2 << QStringLiteral("AES128-GCM-SHA256") << false;
        QTest::newRow("CBC with SHA-1")
            << QSsl::TlsV1_2 << QStringLiteral("ECDHE-RSA-AES128-SHA") << false;
        QTest::newRow("CBC with SHA-256")
            << QSsl::TlsV1_2 << QStringLiteral("ECDHE-RSA-AES128-SHA256") << false;
        QT_WARNING_PUSH
        QT_WARNING_DISABLE_DEPRECATED // the point of the row: an old protocol
                QTest::newRow("TLS 1.1 only")
            << QSsl::TlsV1_1 << QString() << false;
        QT_WARNING_POP
    }

    void weakTlsIsRefused()
    {
        QFETCH(QSsl::SslProtocol, protocol);
        QFETCH(QString, cipher);
        QFETCH(bool, accepted);
        // An RSA key: with it a server could offer static RSA, which an EC key rules out.
        const QString folder = m_dir.filePath(QStringLiteral("rsa"));
        // The certificate file doubles as the mark that the restart was done: the first row
        // creates it, and later rows reuse the running service.
        if (!QFile::exists(folder + QStringLiteral("/server.pem"))) {
            QVERIFY(QDir().mkpath(folder));
            QCOMPARE(makeCertificate(folder, QStringLiteral("server"), QStringLiteral("rsa:2048")),
                     QString());
            QVERIFY(restart({QStringLiteral("--cert"), folder + QStringLiteral("/server.pem"),
                             QStringLiteral("--key"), folder + QStringLiteral("/server.key")}));
        }
        QSslConfiguration tls = QSslConfiguration::defaultConfiguration();
        // Allows this one version, so the client cannot fall back to another that the service
        // would accept.
        tls.setProtocol(protocol);
        if (!cipher.isEmpty()) {
            const QSslCipher offered(cipher);
            // Without this check, a row that expects a refusal could pass merely because the
            // client had no such suite to offer.
            QVERIFY2(!offered.isNull(), "this OpenSSL does not know the suite");
            // Offering a single suite leaves the service no other choice: the handshake succeeds
            // with this one or fails.
            tls.setCiphers({offered});
        }
        auto socket = connectTls(tls);
        QVERIFY2(socket->isEncrypted() == accepted, qPrintable(socket->errorString()));
    }
};

QTEST_GUILESS_MAIN(TransportTest)
#include "test_transport.moc"
