/*
 * Runs wireguard.exe to install or remove the tunnel's service and wg.exe to ask about it, one
 * process for each request. Every driver call works out its paths first and passes them by value
 * to a free coroutine. The configuration file is written before the install and deleted after the
 * removal. read() is not overridden, so the base class's version applies: a look at a connected
 * tunnel runs wg.exe twice, each run with its own time limit.
 */
#include "vpn_windows_service.h"

#include "core/app_exception.h"
#include "services/child_process.h"
#include "services/tunnel_driver_support.h"

#include <QCoreApplication>
#include <QFile>
#include <QFileInfo>

// The coroutines below take everything by value and never touch the driver after starting,
// so a driver destroyed while a program runs cannot be reached from a resumed call.
namespace {

// Only a failed start throws here; a non-zero exit code is left for the caller to judge.
QCoro::Task<ChildProcessResult> runOrThrow(QString program, QStringList arguments)
{
    ChildProcessResult result = co_await runChildProcess(program, arguments);
    if (!result.started)
        throw AppException(QStringLiteral("Could not start %1: %2")
                               .arg(QFileInfo(program).fileName(), result.errorText));
    co_return result;
}

QCoro::Task<std::optional<QString>> installTunnel(QString wireguardExe, QString confDir,
                                                  QString confPath, QString config)
{
    TunnelDriverSupport::writeConfigFile(confDir, confPath, config);
    // The program receives the path and not the text, so the file has to be in place before it
    // starts.
    const QStringList arguments{QStringLiteral("/installtunnelservice"), confPath};
    const ChildProcessResult result = co_await runOrThrow(wireguardExe, arguments);
    if (result.succeeded())
        co_return std::nullopt;
    co_return TunnelDriverSupport::failureText(result);
}

QCoro::Task<> uninstallTunnel(QString wireguardExe, QString confPath)
{
    // Removing a tunnel that is not installed is not an error here.
    const QStringList arguments{QStringLiteral("/uninstalltunnelservice"),
                                TunnelDriver::TunnelName};
    // The exit code is not looked at, but a failed start throws and so leaves the file where it
    // is.
    co_await runOrThrow(wireguardExe, arguments);
    QFile::remove(confPath);
}

QCoro::Task<TunnelDriver::State> queryState(QString wgExe, std::chrono::milliseconds limit)
{
    const QStringList arguments{QStringLiteral("show"), TunnelDriver::TunnelName};
    const ChildProcessResult result = co_await runChildProcess(wgExe, arguments, limit);
    co_return TunnelDriverSupport::stateFromShow(result);
}

QCoro::Task<TunnelStats> queryStats(QString wgExe, std::chrono::milliseconds limit)
{
    // A failed run, or output with fewer than three pieces as for a tunnel without peers, gives
    // zero counters.
    const QStringList arguments{QStringLiteral("show"), TunnelDriver::TunnelName,
                                QStringLiteral("transfer")};
    const ChildProcessResult result = co_await runChildProcess(wgExe, arguments, limit);
    co_return TunnelDriverSupport::statsFromTransfer(result);
}

} // namespace

VpnWindowsService::VpnWindowsService(std::chrono::milliseconds queryTimeout,
                                     WindowsToolLayout layout)
    : m_queryTimeout(queryTimeout), m_layout(std::move(layout))
{}

QCoro::Task<std::optional<QString>> VpnWindowsService::connect(QString config)
{
    return installTunnel(wireguardExe(), confDir(), confPath(), std::move(config));
}

QCoro::Task<> VpnWindowsService::disconnect()
{
    return uninstallTunnel(wireguardExe(), confPath());
}

QCoro::Task<TunnelDriver::State> VpnWindowsService::getState()
{
    return queryState(wgExe(), m_queryTimeout);
}

QCoro::Task<TunnelStats> VpnWindowsService::getStats()
{
    return queryStats(wgExe(), m_queryTimeout);
}

QString VpnWindowsService::exeDir() const
{
    if (!m_layout.exeDir.isEmpty())
        return m_layout.exeDir;
    // Qt answers with forward slashes on every platform.
    return QDir::toNativeSeparators(QCoreApplication::applicationDirPath());
}

QString VpnWindowsService::wgExe() const
{
    return toolPath(QStringLiteral("wg.exe"));
}

QString VpnWindowsService::wireguardExe() const
{
    return toolPath(QStringLiteral("wireguard.exe"));
}

QString VpnWindowsService::confDir() const
{
    const QString appData = qEnvironmentVariable("APPDATA");
    // Without APPDATA the folder lies beside the executable.
    return join(appData.isEmpty() ? exeDir() : appData, QStringLiteral("VelmoraVPN"));
}

// WireGuard for Windows names the tunnel after the file, so the base name must stay TunnelName for
// the removal and the queries to find it.
QString VpnWindowsService::confPath() const
{
    return join(confDir(), TunnelName + QStringLiteral(".conf"));
}

QString VpnWindowsService::join(QString dir, const QString &name) const
{
    // Both kinds of slash are stripped, whichever separator is set, so a folder given with a
    // trailing one does not double it: "C:\App\" and "wg.exe" give "C:\App\wg.exe". dir is a copy,
    // so the caller's text is untouched.
    while (dir.size() > 1 && (dir.endsWith(QLatin1Char('/')) || dir.endsWith(QLatin1Char('\\'))))
        dir.chop(1);
    return dir + m_layout.separator + name;
}

QString VpnWindowsService::toolPath(const QString &fileName) const
{
    // A copy shipped beside the executable wins over the installed one.
    const QString beside = join(join(exeDir(), QStringLiteral("wireguard")), fileName);
    if (QFileInfo::exists(beside))
        return beside;
    // This path is not checked for existence. When nothing is installed there either, the failed
    // start tells: connect and disconnect throw, and the queries read as disconnected or zero.
    return join(m_layout.installDir, fileName);
}
