#include "child_process.h"

#include "core/diagnostics.h"

#include <QCoroProcess>
#include <QCoroSignal>
#include <QDeadlineTimer>
#include <QFileInfo>
#include <QProcess>
#include <cstdio>

namespace {

// After a kill the child is gone almost at once; this only bounds the wait for its exit
// status so the QProcess can be destroyed without blocking.
constexpr std::chrono::milliseconds reapLimit{2000};

// Tells when a starting process has either run or failed. QCoro's waitForStarted does not
// wake up on a failed start, and QProcess::stateChanged cannot be awaited directly (its
// private-signal tag reaches the awaiter as a null reference).
class StartWatch final : public QObject {
    Q_OBJECT

public:
    explicit StartWatch(QProcess *process)
    {
        connect(process, &QProcess::stateChanged, this, [this](QProcess::ProcessState state) {
            if (state != QProcess::Starting)
                emit settled();
        });
    }

signals:
    void settled();
};

} // namespace

QCoro::Task<ChildProcessResult> runChildProcess(QString program, QStringList arguments,
                                                std::optional<std::chrono::milliseconds> timeLimit,
                                                std::optional<QProcessEnvironment> environment,
                                                std::optional<QByteArray> standardInput)
{
    ChildProcessResult result;
    QProcess process;
    process.setProgram(program);
    process.setArguments(arguments);
    if (!standardInput)
        process.setStandardInputFile(QProcess::nullDevice());
    if (environment)
        process.setProcessEnvironment(*environment);

    const int limitMs = timeLimit ? static_cast<int>(timeLimit->count()) : -1;
    // One limit for starting and running together.
    const QDeadlineTimer deadline(limitMs);
    const auto remaining = [&deadline] {
        return std::chrono::milliseconds(deadline.isForever() ? -1 : deadline.remainingTime());
    };

    StartWatch watch(&process);
    process.start();
    // A failure already known when start() returns leaves nothing to wait for.
    if (process.state() == QProcess::Starting)
        co_await qCoro(&watch, &StartWatch::settled, remaining());
    if (process.error() == QProcess::FailedToStart) {
        result.errorText = process.errorString();
        co_return result;
    }
    result.started = true;
    if (standardInput) {
        // Buffered here and written as the child reads; closing marks its end.
        process.write(*standardInput);
        process.closeWriteChannel();
    }

    if (process.state() == QProcess::Starting ||
        !co_await qCoro(process).waitForFinished(remaining())) {
        result.timedOut = true;
        diagnostic(QStringLiteral("Ended %1 after %2 ms without an answer")
                       .arg(QFileInfo(program).fileName())
                       .arg(limitMs));
        process.kill();
        co_await qCoro(process).waitForFinished(reapLimit);
        co_return result;
    }

    result.crashed = process.exitStatus() == QProcess::CrashExit;
    result.exitCode = result.crashed ? -1 : process.exitCode();
    result.standardOutput = QString::fromUtf8(process.readAllStandardOutput());
    result.standardError = QString::fromUtf8(process.readAllStandardError());
    co_return result;
}

#include "child_process.moc"
