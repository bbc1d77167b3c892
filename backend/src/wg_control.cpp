/*
 * Builds wg command lines, runs them as child processes without blocking the event loop, and turns
 * exit code and output into a Result. addPeer(), removePeer() and connectedUsers() assemble the
 * arguments; run() does the process work, adds the namespace prefix and applies the time limits.
 * removePeerOrKeepPending() puts a database record around removePeer(), so a removal is not
 * forgotten when a run fails.
 */
#include "wg_control.h"

#include "service_log.h"

#include <QDateTime>
#include <QProcess>
#include <chrono>
#include <qcoro/qcoroprocess.h>

using namespace std::chrono_literals;

namespace backend {

namespace {
// Applies to the start and to the finish separately, so one run can take about 10 seconds, plus 1
// more after a kill.
constexpr auto kCommandTimeout = 5s;
}

WgControl::WgControl(QString wgPath, QString ipPath, int handshakeWindowSeconds)
    : m_wgPath(std::move(wgPath)), m_ipPath(std::move(ipPath)),
      m_handshakeWindowSeconds(handshakeWindowSeconds)
{}

QCoro::Task<WgControl::Result> WgControl::run(ServerEntry server, QStringList wgArguments) const
{
    // Copies: this coroutine may outlive the caller's values.
    QString program = m_wgPath;
    QStringList arguments = wgArguments;
    if (!server.netns.isEmpty()) {
        program = m_ipPath;
        // With netns ns-test, "wg show wg0" becomes "ip netns exec ns-test wg show wg0": ip enters
        // the namespace and then runs wg by its configured path.
        arguments =
            QStringList{QStringLiteral("netns"), QStringLiteral("exec"), server.netns, m_wgPath} +
            wgArguments;
    }

    QProcess process;
    process.setProgram(program);
    process.setArguments(arguments);
    // A program that reads its input gets end of file at once instead of waiting.
    process.setStandardInputFile(QProcess::nullDevice());
    Result result;
    if (!co_await qCoro(process).start(QIODevice::ReadOnly, kCommandTimeout)) {
        result.failure = QStringLiteral("cannot start %1: %2").arg(program, process.errorString());
        co_return result;
    }
    if (!co_await qCoro(process).waitForFinished(kCommandTimeout)) {
        // The child is awaited after the kill because destroying a QProcess that still runs blocks
        // the thread until it ends.
        process.kill();
        co_await qCoro(process).waitForFinished(1s);
        result.failure = QStringLiteral("%1 did not finish in time").arg(program);
        co_return result;
    }
    result.output = process.readAllStandardOutput();
    // After a crash the exit code means nothing, so the exit status is checked as well.
    if (process.exitStatus() != QProcess::NormalExit || process.exitCode() != 0) {
        const QByteArray err = process.readAllStandardError().trimmed();
        result.failure =
            QStringLiteral("%1 exited with %2%3")
                .arg(program)
                .arg(process.exitCode())
                .arg(err.isEmpty()
                         ? QString()
                         : QStringLiteral(": ") + QString::fromLocal8Bit(err.split('\n').first()));
        co_return result;
    }
    result.ok = true;
    co_return result;
}

QCoro::Task<WgControl::Result> WgControl::addPeer(ServerEntry server, QByteArray publicKey,
                                                  quint32 address) const
{
    // The /32 gives the peer exactly one tunnel address. For a key that is already there, wg set
    // replaces its allowed IPs.
    const QStringList arguments{
        QStringLiteral("set"),         server.interfaceName,
        QStringLiteral("peer"),        QString::fromLatin1(publicKey),
        QStringLiteral("allowed-ips"), ipv4Text(address) + QStringLiteral("/32")};
    return run(std::move(server), arguments);
}

QCoro::Task<WgControl::Result> WgControl::removePeer(ServerEntry server, QByteArray publicKey) const
{
    const QStringList arguments{QStringLiteral("set"), server.interfaceName, QStringLiteral("peer"),
                                QString::fromLatin1(publicKey), QStringLiteral("remove")};
    return run(std::move(server), arguments);
}

QCoro::Task<qint64> WgControl::connectedUsers(ServerEntry server) const
{
    const int window = m_handshakeWindowSeconds;
    const QStringList arguments{QStringLiteral("show"), server.interfaceName,
                                QStringLiteral("latest-handshakes")};
    const Result result = co_await run(server, arguments);
    if (!result.ok)
        co_return 0;
    const qint64 now = QDateTime::currentSecsSinceEpoch();
    qint64 count = 0;
    // One "<public key>\t<seconds since the epoch, 0 for never>" line per peer.
    for (const QByteArray &line : result.output.split('\n')) {
        const auto fields = line.split('\t');
        // The piece after the last newline is empty, splits into one field and is skipped here.
        if (fields.size() != 2)
            continue;
        bool ok = false;
        const qint64 handshake = fields[1].trimmed().toLongLong(&ok);
        // With a window of 180 seconds, peers last seen 0 and 170 seconds ago count, one at 1000
        // does not, and a reported 0 is left out.
        if (ok && handshake > 0 && now - handshake <= window)
            ++count;
    }
    co_return count;
}

QCoro::Task<bool> removePeerOrKeepPending(Database &db, const WgControl &wg, ServerEntry server,
                                          QByteArray publicKey)
{
    // A failed write is logged and wg still runs.
    if (!db.addPendingRemoval(server.id, publicKey))
        logLine(QStringLiteral("cannot store a pending peer removal: %1").arg(db.lastError()));
    const auto removed = co_await wg.removePeer(server, publicKey);
    if (!removed.ok) {
        logLine(QStringLiteral("server %1: cannot remove a peer, will retry: %2")
                    .arg(server.id)
                    .arg(removed.failure));
        co_return false;
    }
    db.dropPendingRemoval(server.id, publicKey);
    co_return true;
}

} // namespace backend
