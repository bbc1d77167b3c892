#include "single_instance.h"

#include "app/instance_connection.h"
#include "core/diagnostics.h"
#include "storage/preferences_store.h"

#include <QCoroSignal>
#include <QCoroTimer>
#include <QCryptographicHash>
#include <QDir>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QLocalSocket>

#ifndef Q_OS_WIN
#include <sys/stat.h>
#include <unistd.h>
#endif

using namespace std::chrono_literals;

namespace {

QString digest(const QString &text)
{
    return QString::fromLatin1(
        QCryptographicHash::hash(text.toUtf8(), QCryptographicHash::Sha256).toHex().left(16));
}

#ifndef Q_OS_WIN
// A folder for the socket that nobody else can enter or replace: the user's runtime folder
// when it is set and private, else one we make under the temporary folder. Empty when
// neither can be had safely.
QString privateFolder()
{
    const auto isPrivate = [](const QString &path) {
        struct stat info = {};
        if (::lstat(QFile::encodeName(path).constData(), &info) != 0)
            return false;
        return S_ISDIR(info.st_mode) && info.st_uid == ::getuid() &&
               (info.st_mode & (S_IRWXG | S_IRWXO)) == 0;
    };
    const QString runtime = qEnvironmentVariable("XDG_RUNTIME_DIR");
    if (!runtime.isEmpty() && isPrivate(runtime))
        return runtime;

    const QString own = QDir::tempPath() + QStringLiteral("/velmoravpn-%1").arg(::getuid());
    if (!QFileInfo::exists(own))
        ::mkdir(QFile::encodeName(own).constData(), S_IRWXU);
    return isPrivate(own) ? own : QString();
}
#endif

QString lockPath(const QString &serverName)
{
#ifdef Q_OS_WIN
    // %TEMP% is the user's own.
    return QDir::tempPath() + QLatin1Char('/') + serverName + QStringLiteral(".lock");
#else
    return serverName + QStringLiteral(".lock");
#endif
}

} // namespace

QString SingleInstance::defaultServerName()
{
    const QString store = PreferencesStore().location();
#ifdef Q_OS_WIN
    return QStringLiteral("VelmoraVPN-") +
           digest(qEnvironmentVariable("USERNAME") + QLatin1Char('\n') + store);
#else
    const QString folder = privateFolder();
    if (folder.isEmpty())
        return {};
    return folder + QStringLiteral("/velmoravpn-") + digest(store) + QStringLiteral(".socket");
#endif
}

SingleInstance::SingleInstance(QString serverName, QObject *parent)
    : QObject(parent), m_serverName(std::move(serverName))
{}

SingleInstance::~SingleInstance()
{
    // The server first: it removes its socket file while we still hold the lock.
    m_server.reset();
    m_lock.reset();
}

bool SingleInstance::becomePrimary()
{
    if (m_lock)
        return true;
    auto lock = std::make_unique<QLockFile>(lockPath(m_serverName));
    // Only a lock whose process is gone counts as stale, however old it is.
    lock->setStaleLockTime(0);
    if (!lock->tryLock(0))
        return false;
    m_lock = std::move(lock);

    auto server = std::make_unique<QLocalServer>();
    server->setSocketOptions(QLocalServer::UserAccessOption);
    // Whoever held the lock before is gone; so is anything it left at the address.
    QLocalServer::removeServer(m_serverName);
    if (!server->listen(m_serverName)) {
        // Still the only desktop client; later launches just cannot reach it.
        diagnostic(
            QStringLiteral("Cannot listen for other launches: %1").arg(server->errorString()));
        return true;
    }
    m_server = std::move(server);
    return true;
}

QCoro::Task<bool> SingleInstance::activatePrimary(QString serverName,
                                                  std::chrono::milliseconds patience)
{
    QElapsedTimer clock;
    clock.start();
    for (;;) {
        auto *socket = new QLocalSocket;
        if (co_await InstanceChannel::connectTo(socket, serverName, 1s)) {
            InstanceConnection connection(socket);
            QJsonObject request;
            request.insert(QStringLiteral("kind"), QStringLiteral("activate"));
            connection.send(request);
            const auto reply = co_await qCoro(&connection, &InstanceConnection::received, 3s);
            co_return reply.has_value();
        }
        delete socket;
        if (clock.elapsed() >= patience.count())
            co_return false;
        // The primary holds the lock but does not listen yet: it is still starting.
        co_await QCoro::sleepFor(100ms);
    }
}
