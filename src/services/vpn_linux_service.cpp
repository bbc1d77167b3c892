/*
 * Brings the tunnel up and down with wg-quick and looks at it with as little process work as
 * possible. Each driver call works out the program, file and socket paths first, then hands them
 * to a free coroutine that does the waiting. The configuration file is written before wg-quick
 * reads it and removed after the take-down has run. The queries climb one ladder: control socket,
 * netlink, then a wg process. A program that cannot be started makes connect and disconnect throw,
 * while a failed query reads as disconnected or as zero counters.
 */
#include "vpn_linux_service.h"

#include "core/app_exception.h"
#include "services/child_process.h"
#include "services/tunnel_driver_support.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcessEnvironment>

#ifdef Q_OS_LINUX
#include "services/wireguard_control_socket.h"
#include "services/wireguard_netlink.h"
#endif

// The coroutines below take everything by value and never touch the driver after starting,
// so a driver destroyed while a program runs cannot be reached from a resumed call.
namespace {

// wg-quick is a root shell script that finds `ip`, `wg` and `wireguard-go` through PATH:
// hand it the system folders only, never whatever PATH the client was started with.
QProcessEnvironment toolEnvironment()
{
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    // insert() replaces an inherited PATH and leaves the other variables alone. The fixed list is
    // used even when the driver was constructed with other program folders: those decide which
    // program is started, not what that program finds for itself.
    environment.insert(QStringLiteral("PATH"),
                       VpnLinuxService::systemProgramDirs().join(QLatin1Char(':')));
    return environment;
}

// Turns findProgram's empty answer into an exception, so that an empty path is never run as a
// program.
QString requireProgram(const QString &path, const QString &name)
{
    if (path.isEmpty())
        throw AppException(QStringLiteral("%1 was not found; install wireguard-tools").arg(name));
    return path;
}

// A program that ran and failed is a normal result here: bringUp turns it into text and bringDown
// ignores it. No time limit is passed, unlike in the queries.
QCoro::Task<ChildProcessResult> runOrThrow(QString program, QStringList arguments)
{
    ChildProcessResult result =
        co_await runChildProcess(program, arguments, std::nullopt, toolEnvironment());
    if (!result.started)
        throw AppException(QStringLiteral("Could not start %1: %2")
                               .arg(QFileInfo(program).fileName(), result.errorText));
    co_return result;
}

QCoro::Task<std::optional<QString>> bringUp(QString wgQuick, QString confDir, QString confPath,
                                            QString config)
{
    // Checked before any key is written to disk.
    requireProgram(wgQuick, QStringLiteral("wg-quick"));
    // wg-quick is given the path and not the text, so the file must be complete by now. If writing
    // it throws, no program is run.
    TunnelDriverSupport::writeConfigFile(confDir, confPath, config);
    const QStringList arguments{QStringLiteral("up"), confPath};
    const ChildProcessResult result = co_await runOrThrow(wgQuick, arguments);
    if (result.succeeded())
        co_return std::nullopt;
    // The file stays on disk after a failed start, so a later disconnect() still takes the
    // wg-quick route.
    co_return TunnelDriverSupport::failureText(result);
}

QCoro::Task<> bringDown(QString wgQuick, QString ip, QString confPath)
{
    // wg-quick needs the file to know what to take down; without it the interface is
    // removed by name. A tunnel that is already gone is not an error here.
    QString program;
    QStringList arguments;
    if (QFileInfo::exists(confPath)) {
        // Only the program of the chosen branch has to exist: with the file present, a missing ip
        // does not matter.
        program = requireProgram(wgQuick, QStringLiteral("wg-quick"));
        arguments = QStringList{QStringLiteral("down"), confPath};
    } else {
        program = requireProgram(ip, QStringLiteral("ip"));
        arguments =
            QStringList{QStringLiteral("link"), QStringLiteral("delete"), TunnelDriver::TunnelName};
    }
    // The file may go only after this has finished, since wg-quick reads it. When the program
    // cannot be started, the exception skips the removal and the file is still there for another
    // try.
    co_await runOrThrow(program, arguments);
    QFile::remove(confPath);
}

// The tunnel's state and counters straight from WireGuard, without a process: its control
// socket (userspace WireGuard), then netlink (kernel WireGuard). std::nullopt when neither
// answers, and for a tunnel that is not there: a missing interface is for wg to report.
QCoro::Task<std::optional<TunnelDriver::Reading>>
lookWithoutProcess(QString socketPath, std::chrono::milliseconds limit)
{
#ifdef Q_OS_LINUX
    // An empty list is an answer too: netlink is then not asked, and the tunnel reads as connected
    // with zero counters.
    std::optional<QList<TunnelStats>> peers =
        co_await WireGuardControlSocket::readPeers(socketPath, limit);
    // Each step gets the whole limit, not what is left of it: with the default 3 seconds, socket,
    // netlink and wg can together take about 9.
    if (!peers)
        peers = co_await WireGuardNetlink::readPeers(TunnelDriver::TunnelName, limit);
    if (!peers)
        co_return std::nullopt;
    // One peer with 500 bytes received and 200 sent gives exactly those counters. Two peers give
    // std::nullopt, although the tunnel is up, and the caller goes on to wg.
    const std::optional<TunnelStats> stats = TunnelDriverSupport::transferOfPeers(*peers);
    if (!stats)
        co_return std::nullopt;
    co_return TunnelDriver::Reading{TunnelDriver::State::connected, *stats};
#else
    Q_UNUSED(socketPath);
    Q_UNUSED(limit);
    co_return std::nullopt;
#endif
}

QCoro::Task<TunnelDriver::State> queryState(QString wg, QString socketPath,
                                            std::chrono::milliseconds limit)
{
    // A reading from here is always connected. No reading means "not known", not "down", so
    // disconnected can only come from the steps below.
    if (const auto reading = co_await lookWithoutProcess(socketPath, limit))
        co_return reading->state;
    if (wg.isEmpty())
        co_return TunnelDriver::State::disconnected;
    const QStringList arguments{QStringLiteral("show"), TunnelDriver::TunnelName};
    const ChildProcessResult result =
        co_await runChildProcess(wg, arguments, limit, toolEnvironment());
    co_return TunnelDriverSupport::stateFromShow(result);
}

QCoro::Task<TunnelStats> queryStats(QString wg, QString socketPath, std::chrono::milliseconds limit)
{
    if (const auto reading = co_await lookWithoutProcess(socketPath, limit))
        co_return reading->stats;
    if (wg.isEmpty())
        co_return TunnelStats{};
    // For one peer wg prints its key, then the two counts: "KEY 1500 300" becomes rx 1500 and tx
    // 300.
    const QStringList arguments{QStringLiteral("show"), TunnelDriver::TunnelName,
                                QStringLiteral("transfer")};
    const ChildProcessResult result =
        co_await runChildProcess(wg, arguments, limit, toolEnvironment());
    co_return TunnelDriverSupport::statsFromTransfer(result);
}

QCoro::Task<TunnelDriver::Reading> queryReading(QString wg, QString socketPath,
                                                std::chrono::milliseconds limit)
{
    if (const auto reading = co_await lookWithoutProcess(socketPath, limit))
        co_return *reading;
    if (wg.isEmpty())
        co_return TunnelDriver::Reading{};
    const QStringList arguments{QStringLiteral("show"), TunnelDriver::TunnelName,
                                QStringLiteral("transfer")};
    const ChildProcessResult result =
        co_await runChildProcess(wg, arguments, limit, toolEnvironment());
    // The exit code decides, not the text: `transfer` prints no "interface:" line for
    // stateFromShow to find, and a tunnel without peers prints nothing at all yet is still up,
    // with zero counters.
    if (!result.succeeded())
        co_return TunnelDriver::Reading{};
    co_return TunnelDriver::Reading{TunnelDriver::State::connected,
                                    TunnelDriverSupport::statsFromTransfer(result)};
}

} // namespace

// Order matters: findProgram takes the first match, so a copy under /usr/local wins over the
// distribution's.
QStringList VpnLinuxService::systemProgramDirs()
{
    return {QStringLiteral("/usr/local/sbin"), QStringLiteral("/usr/local/bin"),
            QStringLiteral("/usr/sbin"),       QStringLiteral("/usr/bin"),
            QStringLiteral("/sbin"),           QStringLiteral("/bin")};
}

QString VpnLinuxService::systemControlSocketDir()
{
    return QStringLiteral("/var/run/wireguard");
}

VpnLinuxService::VpnLinuxService(std::chrono::milliseconds queryTimeout, QStringList programDirs,
                                 QString controlSocketDir)
    : m_queryTimeout(queryTimeout), m_programDirs(std::move(programDirs)),
      m_controlSocketDir(std::move(controlSocketDir))
{}

// A missing wg-quick is reported from inside bringUp, so the exception arrives when the task is
// awaited and not from this call.
QCoro::Task<std::optional<QString>> VpnLinuxService::connect(QString config)
{
    return bringUp(findProgram(QStringLiteral("wg-quick")), confDir(), confPath(),
                   std::move(config));
}

QCoro::Task<> VpnLinuxService::disconnect()
{
    return bringDown(findProgram(QStringLiteral("wg-quick")), findProgram(QStringLiteral("ip")),
                     confPath());
}

// The program is searched for on every call, so a wg installed while the client runs is found by
// the next query.
QCoro::Task<TunnelDriver::State> VpnLinuxService::getState()
{
    return queryState(findProgram(QStringLiteral("wg")), controlSocketPath(), m_queryTimeout);
}

QCoro::Task<TunnelStats> VpnLinuxService::getStats()
{
    return queryStats(findProgram(QStringLiteral("wg")), controlSocketPath(), m_queryTimeout);
}

// State and counters come from the same look, so the tunnel cannot go down between the two as it
// could with the base class's pair of queries.
QCoro::Task<TunnelDriver::Reading> VpnLinuxService::read()
{
    return queryReading(findProgram(QStringLiteral("wg")), controlSocketPath(), m_queryTimeout);
}

QString VpnLinuxService::confDir() const
{
    // Relative values are to be ignored, as for every XDG variable.
    QString base = qEnvironmentVariable("XDG_CONFIG_HOME");
    // An unset variable reads as empty. "/data/cfg" gives /data/cfg/VelmoraVPN, while "cfg" falls
    // back to .config in the home folder.
    if (base.isEmpty() || QDir::isRelativePath(base))
        base = QDir::homePath() + QStringLiteral("/.config");
    return QDir(base).filePath(QStringLiteral("VelmoraVPN"));
}

// The queries, the removal by name and the socket path use the same TunnelName, so this file name
// must not drift from it.
QString VpnLinuxService::confPath() const
{
    return QDir(confDir()).filePath(TunnelName + QStringLiteral(".conf"));
}

QString VpnLinuxService::controlSocketPath() const
{
#ifdef Q_OS_LINUX
    return WireGuardControlSocket::socketPath(m_controlSocketDir, TunnelName);
#else
    return {};
#endif
}

QString VpnLinuxService::findProgram(const QString &name) const
{
    for (const QString &dir : m_programDirs) {
        // A relative folder would depend on the working directory, and with it which program gets
        // run.
        if (QDir::isRelativePath(dir))
            continue;
        const QFileInfo candidate(QDir(dir).filePath(name));
        // A folder of the same name usually has its execute bit set too, so isFile() is needed to
        // pass over it.
        if (candidate.isFile() && candidate.isExecutable())
            return candidate.absoluteFilePath();
    }
    return {};
}
