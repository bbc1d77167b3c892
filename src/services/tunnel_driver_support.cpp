#include "tunnel_driver_support.h"

#include "core/app_exception.h"

#include <QDir>
#include <QRegularExpression>
#include <QSaveFile>
#include <algorithm>

namespace TunnelDriverSupport {

void writeConfigFile(const QString &dir, const QString &path, const QString &config)
{
    if (!QDir().mkpath(dir))
        throw AppException(QStringLiteral("Could not create the folder %1").arg(dir));
    // An earlier, looser folder is tightened too. Until this holds nobody else can reach
    // the file below, whatever mode it is created with. (On Windows only the read-only flag
    // follows these bits; the folder lies in the user's own profile, whose access list is
    // already limited to the user and the system.)
    if (!QFile::setPermissions(dir, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner))
        throw AppException(QStringLiteral("Could not protect the folder %1").arg(dir));

    // Written beside and renamed over the old file, so a crash never leaves half a file.
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly))
        throw AppException(QStringLiteral("Could not write %1: %2").arg(path, file.errorString()));
    if (!file.setPermissions(QFile::ReadOwner | QFile::WriteOwner))
        throw AppException(
            QStringLiteral("Could not protect %1: %2").arg(path, file.errorString()));
    const QByteArray bytes = config.toUtf8();
    if (file.write(bytes) != bytes.size() || !file.commit())
        throw AppException(QStringLiteral("Could not write %1: %2").arg(path, file.errorString()));
}

QString failureText(const ChildProcessResult &result)
{
    const QString text = result.standardError.trimmed();
    if (!text.isEmpty())
        return text;
    return QStringLiteral("Exit code %1").arg(result.exitCode);
}

TunnelDriver::State stateFromShow(const ChildProcessResult &result)
{
    if (result.succeeded() && result.standardOutput.contains(QLatin1String("interface:")))
        return TunnelDriver::State::connected;
    return TunnelDriver::State::disconnected;
}

TunnelStats statsFromTransfer(const ChildProcessResult &result)
{
    if (!result.succeeded())
        return {};
    static const QRegularExpression whiteSpace(QStringLiteral("\\s+"));
    const QStringList pieces =
        result.standardOutput.trimmed().split(whiteSpace, Qt::SkipEmptyParts);
    if (pieces.size() < 3)
        return {};
    // toLongLong gives 0 for anything that is not a whole 64-bit number; a byte count is
    // never negative, so a sign makes it unreadable too.
    const auto counter = [](const QString &piece) {
        return std::max<qint64>(0, piece.toLongLong());
    };
    return {counter(pieces[1]), counter(pieces[2])};
}

} // namespace TunnelDriverSupport
