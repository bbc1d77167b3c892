#include "child_process.h"

#include <QCoroProcess>
#include <QFileInfo>
#include <QProcess>
#include <cstdio>

namespace {

// After a kill the child is gone almost at once; this only bounds the wait for its exit
// status so the QProcess can be destroyed without blocking.
constexpr std::chrono::milliseconds reapLimit{2000};

void printLine(const QString &line)
{
    std::fputs(qUtf8Printable(line + QLatin1Char('\n')), stdout);
    std::fflush(stdout);
}

} // namespace

QCoro::Task<ChildProcessResult> runChildProcess(QString program, QStringList arguments,
                                                std::optional<std::chrono::milliseconds> timeLimit,
                                                std::optional<QProcessEnvironment> environment)
{
    ChildProcessResult result;
    QProcess process;
    process.setProgram(program);
    process.setArguments(arguments);
    process.setStandardInputFile(QProcess::nullDevice());
    if (environment)
        process.setProcessEnvironment(*environment);

    const int limitMs = timeLimit ? static_cast<int>(timeLimit->count()) : -1;
    process.start();
    // A start failure may already be known when start() returns; waiting for a state change
    // then would never end.
    if (process.state() == QProcess::Starting)
        co_await qCoro(process).waitForStarted(limitMs);
    if (process.error() == QProcess::FailedToStart) {
        result.errorText = process.errorString();
        co_return result;
    }
    result.started = true;

    if (!co_await qCoro(process).waitForFinished(limitMs)) {
        result.timedOut = true;
        printLine(QStringLiteral("Ended %1 after %2 ms without an answer")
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
