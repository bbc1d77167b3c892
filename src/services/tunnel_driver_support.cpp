#include "tunnel_driver_support.h"

#include "core/app_exception.h"

#include <QDir>
#include <QSaveFile>
#include <algorithm>
#include <charconv>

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
    // The pieces between runs of ASCII white space.
    QStringList pieces;
    const QString text = result.standardOutput.trimmed();
    qsizetype start = 0;
    for (qsizetype i = 0; i <= text.size(); ++i) {
        if (i < text.size() && !QStringView(u" \t\n\v\f\r").contains(text.at(i)))
            continue;
        if (i > start)
            pieces.append(text.mid(start, i - start));
        start = i + 1;
    }
    if (pieces.size() < 3)
        return {};
    // toLongLong gives 0 for anything that is not a whole 64-bit number; a byte count is
    // never negative, so a sign makes it unreadable too.
    const auto counter = [](const QString &piece) {
        return std::max<qint64>(0, piece.toLongLong());
    };
    return {counter(pieces[1]), counter(pieces[2])};
}

qsizetype deviceTextLength(QByteArrayView bytes)
{
    // The answer is lines of key=value ended by an empty line.
    if (bytes.startsWith('\n'))
        return 1;
    const qsizetype end = QByteArrayView(bytes).indexOf("\n\n");
    return end < 0 ? -1 : end + 2;
}

namespace {

// A byte count: decimal digits only (no sign, blank or base prefix), within 63 bits.
std::optional<qint64> counterValue(QByteArrayView digits)
{
    if (digits.isEmpty() ||
        !std::all_of(digits.begin(), digits.end(), [](char c) { return c >= '0' && c <= '9'; }))
        return std::nullopt;
    qint64 value = 0;
    const auto [end, error] = std::from_chars(digits.begin(), digits.end(), value);
    if (error != std::errc() || end != digits.end())
        return std::nullopt;
    return value;
}

} // namespace

std::optional<QList<TunnelStats>> peersFromDeviceText(QByteArrayView text)
{
    if (deviceTextLength(text) != text.size())
        return std::nullopt;
    // What is known of the peer being read: its counters once seen.
    struct Peer {
        std::optional<qint64> rx;
        std::optional<qint64> tx;
    };
    QList<Peer> peers;
    std::optional<qint64> errnoValue;
    // Drop the empty line that ends the answer; every line before it holds key=value.
    const QByteArrayView body = text.first(text.size() - 1);
    qsizetype start = 0;
    while (start < body.size()) {
        const qsizetype newline = body.indexOf('\n', start);
        const QByteArrayView line = body.sliced(start, newline - start);
        start = newline + 1;
        const qsizetype equals = line.indexOf('=');
        if (equals <= 0 || errnoValue)
            return std::nullopt; // not key=value, or something after errno
        const QByteArrayView key = line.first(equals);
        const QByteArrayView value = line.sliced(equals + 1);
        if (key == "public_key") {
            peers.append(Peer{});
        } else if (key == "rx_bytes" || key == "tx_bytes") {
            if (peers.isEmpty())
                return std::nullopt;
            std::optional<qint64> &slot = key == "rx_bytes" ? peers.last().rx : peers.last().tx;
            if (slot)
                return std::nullopt;
            slot = counterValue(value);
            if (!slot)
                return std::nullopt;
        } else if (key == "errno") {
            errnoValue = counterValue(value);
            if (!errnoValue)
                return std::nullopt;
        }
        // Other keys (keys, endpoint, handshake, allowed addresses...) are not needed here.
    }
    if (errnoValue != 0)
        return std::nullopt;
    QList<TunnelStats> counters;
    counters.reserve(peers.size());
    for (const Peer &peer : std::as_const(peers)) {
        if (!peer.rx || !peer.tx)
            return std::nullopt;
        counters.append(TunnelStats{*peer.rx, *peer.tx});
    }
    return counters;
}

std::optional<TunnelStats> transferOfPeers(const QList<TunnelStats> &peers)
{
    if (peers.isEmpty())
        return TunnelStats{};
    if (peers.size() == 1)
        return peers.first();
    return std::nullopt;
}

} // namespace TunnelDriverSupport
