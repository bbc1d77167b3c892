// velmora-service: the Velmora VPN backend (HTTPS API) and its admin commands.

#include "admin_commands.h"
#include "api_server.h"
#include "crypto.h"
#include "https_listener.h"
#include "service_log.h"
#include "service_options.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QHostAddress>
#include <QSocketNotifier>
#include <QSslCertificate>
#include <QSslConfiguration>
#include <QSslKey>
#include <QSslSocket>
#include <QTimer>
#include <csignal>
#include <cstdio>
#include <memory>
#include <sys/stat.h>
#include <unistd.h>

using namespace backend;

namespace {

// Returns the exit code 1, so callers can report and set the code in one step.
int fail(const QString &message)
{
    std::fprintf(stderr, "velmora-service: %s\n", qPrintable(message));
    return 1;
}

// Loads the certificate chain and key and narrows the protocol and suites. It does not check that
// the two belong together; the loopback handshake in main does that.
std::optional<QSslConfiguration> tlsConfiguration(const ServiceOptions &options, QString *error)
{
    if (options.certFile.isEmpty() || options.keyFile.isEmpty()) {
        *error = QStringLiteral("serve needs --cert FILE and --key FILE (PEM)");
        return std::nullopt;
    }
    // Reads every certificate in the file, so intermediates stored after the server's own are sent
    // to clients too.
    const QList<QSslCertificate> chain = QSslCertificate::fromPath(options.certFile, QSsl::Pem);
    if (chain.isEmpty()) {
        *error = QStringLiteral("no PEM certificate in %1").arg(options.certFile);
        return std::nullopt;
    }
    QFile keyFile(options.keyFile);
    if (!keyFile.open(QIODevice::ReadOnly)) {
        *error = QStringLiteral("cannot read %1: %2").arg(options.keyFile, keyFile.errorString());
        return std::nullopt;
    }
    const QByteArray pem = keyFile.readAll();
    QSslKey key;
    // QSslKey must be told the algorithm and is null when the PEM does not match it, so both are
    // tried in turn. An encrypted key also ends up null, since no passphrase is given.
    for (const auto algorithm : {QSsl::Rsa, QSsl::Ec}) {
        key = QSslKey(pem, algorithm, QSsl::Pem, QSsl::PrivateKey);
        if (!key.isNull())
            break;
    }
    if (key.isNull()) {
        *error = QStringLiteral("no unencrypted RSA or EC private key in %1").arg(options.keyFile);
        return std::nullopt;
    }
    QSslConfiguration tls = QSslConfiguration::defaultConfiguration();
    tls.setLocalCertificateChain(chain);
    tls.setPrivateKey(key);
    tls.setPeerVerifyMode(QSslSocket::VerifyNone); // no client certificates
    return HttpsListener::restricted(tls);
}

// Read end, then write end. It is global because a signal handler receives nothing but the signal
// number.
int g_signalPipe[2] = {-1, -1};

// Runs at an arbitrary point of the program, where Qt calls, locks and allocation are off limits.
// write() is allowed there, so the handler only leaves a byte and the event loop does the rest.
void onStopSignal(int)
{
    const char byte = 1;
    [[maybe_unused]] const auto written = ::write(g_signalPipe[1], &byte, 1);
}

// SIGTERM and SIGINT end the event loop, so the database is closed properly on the way out.
bool stopOnSignals(QCoreApplication &app)
{
    // The pipe must exist before the handlers are installed, or an early signal would write to
    // descriptor -1.
    if (::pipe(g_signalPipe) != 0)
        return false;
    auto *notifier = new QSocketNotifier(g_signalPipe[0], QSocketNotifier::Read, &app);
    QObject::connect(notifier, &QSocketNotifier::activated, &app, [notifier] {
        // The byte is not read, so the pipe stays readable; without this the notifier would keep
        // firing until the loop ends.
        notifier->setEnabled(false);
        logLine(QStringLiteral("stopping"));
        QCoreApplication::quit();
    });
    struct sigaction action {};
    action.sa_handler = onStopSignal;
    sigemptyset(&action.sa_mask);
    // System calls interrupted by the signal resume where possible instead of failing with EINTR.
    action.sa_flags = SA_RESTART;
    return ::sigaction(SIGTERM, &action, nullptr) == 0 &&
           ::sigaction(SIGINT, &action, nullptr) == 0;
}

// Everything `serve` keeps alive until the process ends.
struct RunningService {
    // Declared before the server, which is built on a reference to it: members are destroyed in
    // reverse order, so the server goes first.
    std::unique_ptr<Database> database;
    std::unique_ptr<ApiServer> server;
};

TransportLimits transportLimits(const ServiceOptions &options)
{
    TransportLimits limits;
    limits.maxBodyBytes = options.maxBodyBytes;
    limits.maxHeadBytes = options.maxHeadBytes;
    limits.handshakeTimeout = std::chrono::seconds(options.handshakeTimeoutSeconds);
    limits.idleTimeout = std::chrono::seconds(options.idleTimeoutSeconds);
    limits.requestTimeout = std::chrono::seconds(options.requestTimeoutSeconds);
    return limits;
}

// Checks and opens things in order: address, data folder, server list, database, then the port. A
// failure at any step fills the error and returns; a database already opened is closed as the
// local object goes away.
std::optional<RunningService> startService(const ServiceOptions &options,
                                           const QSslConfiguration &tls, QString *error)
{
    QHostAddress address;
    // Only literal addresses parse; a host name such as localhost is refused, as nothing is looked
    // up here.
    if (!address.setAddress(options.listen)) {
        *error = QStringLiteral("--listen needs an IP address, not %1").arg(options.listen);
        return std::nullopt;
    }

    QDir dataDir(options.dataDir);
    if (!dataDir.exists()) {
        if (!QDir().mkpath(options.dataDir)) {
            *error = QStringLiteral("cannot create the data folder %1").arg(options.dataDir);
            return std::nullopt;
        }
        // Applies only to a folder created just now; an existing one keeps the permissions it has.
        QFile::setPermissions(options.dataDir, QFileDevice::ReadOwner | QFileDevice::WriteOwner |
                                                   QFileDevice::ExeOwner);
    }

    ServerCatalog catalog;
    // Running without a servers file is allowed, but a file that is named and fails to load stops
    // the start.
    if (options.serversFile.isEmpty()) {
        logLine(QStringLiteral("no servers file given: the server list is empty"));
    } else {
        auto loaded = ServerCatalog::load(options.serversFile, error);
        if (!loaded)
            return std::nullopt;
        catalog = std::move(*loaded);
    }

    const auto dbSettings = options.databaseSettings(error);
    if (!dbSettings)
        return std::nullopt;
    RunningService running;
    // On the heap, so its address stays the same when the struct is moved out to the caller; the
    // server's reference depends on that.
    running.database = std::make_unique<Database>(*dbSettings);
    if (!running.database->open(error))
        return std::nullopt;

    ServiceSettings settings;
    settings.dataDir = dataDir.absolutePath();
    settings.freeLimitBytes = options.freeLimitBytes;
    settings.limits = options.limits;
    // Counted now because the catalog is moved away on the next line.
    const qsizetype serverCount = catalog.servers().size();
    running.server = std::make_unique<ApiServer>(*running.database, std::move(catalog), settings);
    // Connections reach the HTTP server only through this listener, which enforces the
    // TLS settings, size limits and time-outs.
    auto *listener = new HttpsListener(tls, transportLimits(options));
    if (!listener->listen(address, quint16(options.port))) {
        *error = QStringLiteral("cannot listen on %1 port %2: %3")
                     .arg(options.listen)
                     .arg(options.port)
                     .arg(listener->errorString());
        // The listener has no parent and is not bound yet, so nothing else would free it.
        delete listener;
        return std::nullopt;
    }
    running.server->bind(listener);
    // The port actually in use, which differs from the option when that is 0 and the system
    // chooses one.
    const quint16 port = listener->serverPort();
    // An IPv6 address needs brackets in a URL to keep its colons apart from the port: ::1 becomes
    // [::1].
    const QString host = address.protocol() == QAbstractSocket::IPv6Protocol
                             ? QStringLiteral("[%1]").arg(address.toString())
                             : address.toString();
    // Links in mail point at the public address when one is configured.
    running.server->setPublicUrl(options.publicUrl.isEmpty()
                                     ? QUrl(QStringLiteral("https://localhost:%1").arg(port))
                                     : QUrl(options.publicUrl));
    logLine(QStringLiteral("database: %1").arg(dbSettings->describe()));
    logLine(QStringLiteral("servers: %1").arg(serverCount));
    logLine(QStringLiteral("listening on https://%1:%2/vpn-api/api").arg(host).arg(port));
    return running;
}

} // namespace

int main(int argc, char **argv)
{
    // Owner-only for everything the service creates: data folder, database and SQLite's side
    // files, outbox, whatever the administrator's umask says.
    ::umask(S_IRWXG | S_IRWXO);
    QCoreApplication app(argc, argv);
    QCoreApplication::setApplicationName(QStringLiteral("velmora-service"));
    // Done before the options are read, so no command runs without the crypto library.
    if (!crypto::initialise())
        return fail(QStringLiteral("libsodium could not start"));

    ServiceOptions options;
    QString error;
    bool helpShown = false;
    if (!ServiceOptions::parse(QCoreApplication::arguments(), &options, &error, &helpShown)) {
        // Parsing also returns false for a help request, with the help text in the error string;
        // that goes to stdout and counts as success.
        if (helpShown) {
            std::fputs(qPrintable(error), stdout);
            return 0;
        }
        return fail(error);
    }

    if (options.command == QLatin1String("serve")) {
        // Installed before start-up, so a signal arriving meanwhile is held in the pipe until the
        // event loop runs.
        if (!stopOnSignals(app))
            return fail(QStringLiteral("cannot install the signal handlers"));
        const auto tls = tlsConfiguration(options, &error);
        if (!tls)
            return fail(error);
        // Lives in main rather than in the coroutine, so the service outlasts start-up. Being
        // declared after app, it is destroyed before it.
        std::optional<RunningService> running;
        int startCode = 0;
        // Deferred until the event loop runs: the handshake trial needs the loop, and an exit()
        // called before exec() would have no effect.
        QTimer::singleShot(0, &app, [&options, &tls, &running, &startCode] {
            // The coroutine takes parameters instead of captures, because the lambda object is
            // gone once it first suspends. The two pointers refer to locals of main, which outlive
            // exec().
            [](ServiceOptions copy, QSslConfiguration tlsCopy, std::optional<RunningService> *out,
               int *code) -> QCoro::Task<> {
                // A key that does not belong to the certificate would fail every handshake
                // while the service looked healthy: try one on loopback before listening.
                const QString problem = co_await HttpsListener::handshakeProblem(tlsCopy);
                QString why;
                if (problem.isEmpty())
                    *out = startService(copy, tlsCopy, &why);
                else
                    why = QStringLiteral("TLS does not work with the certificate %1 and the key "
                                         "%2 (does the key belong to the certificate?): %3")
                              .arg(copy.certFile, copy.keyFile, problem);
                // Empty after a failed handshake trial as well as after a failed start, so both
                // end here with their reason.
                if (!*out) {
                    *code = fail(why);
                    QCoreApplication::exit(*code);
                }
            }(options, *tls, &running, &startCode);
        });
        const int loopCode = app.exec();
        // A failed start decides the exit code; otherwise the loop's own result is used, 0 after a
        // stop signal.
        return startCode != 0 ? startCode : loopCode;
    }

    int exitCode = 0;
    QTimer::singleShot(0, &app, [&options, &exitCode] {
        // Started inside the event loop so that quitting at the end is honoured.
        [](ServiceOptions copy, int *code) -> QCoro::Task<> {
            *code = co_await runAdminCommand(std::move(copy));
            QCoreApplication::exit(*code);
        }(options, &exitCode);
    });
    // The loop's result is ignored, since the command's code is already in exitCode.
    app.exec();
    return exitCode;
}
