#pragma once

#include <QDir>
#include <QFile>
#include <QString>
#include <QStringList>

// Puts the stand-ins for WireGuard for Windows (wireguard.exe and wg.exe from the folder that
// VELMORA_E2E_WINDOWS_STANDINS names) in a `wireguard` folder beside an "executable" in
// exeDir, where VpnWindowsService looks for them. Returns the log the stand-ins write each
// call to, or an empty string when they could not be put there.
inline QString placeWindowsStandIns(const QString &exeDir)
{
    const QString tools = exeDir + QStringLiteral("/wireguard");
    if (!QDir().mkpath(tools))
        return QString();
    const QString from = qEnvironmentVariable("VELMORA_E2E_WINDOWS_STANDINS");
    for (const QString &name : {QStringLiteral("wireguard.exe"), QStringLiteral("wg.exe")}) {
        const QString target = tools + QLatin1Char('/') + name;
        if (!QFile::copy(from + QLatin1Char('/') + name, target) ||
            !QFile::setPermissions(target, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner))
            return QString();
    }
    return tools + QStringLiteral("/calls.log");
}

// The stand-ins' calls, one "program arg arg..." line each, oldest first; none when there is
// no log (no path given, or no call made yet).
inline QStringList windowsStandInCalls(const QString &callLog)
{
    if (callLog.isEmpty())
        return {};
    QFile file(callLog);
    if (!file.open(QIODevice::ReadOnly))
        return {};
    return QString::fromUtf8(file.readAll()).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
}
