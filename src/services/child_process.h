#pragma once

#include <QCoroTask>
#include <QProcessEnvironment>
#include <QString>
#include <QStringList>
#include <chrono>
#include <optional>

// What became of one run of a child process.
struct ChildProcessResult {
    bool started = false;  // false: the program could not be run at all (see errorText)
    bool timedOut = false; // the time limit passed; the child was ended
    bool crashed = false;  // ended by a signal or an unhandled fault
    int exitCode = -1;     // valid when started, finished and not crashed
    QString standardOutput;
    QString standardError;
    QString errorText; // why it could not be started

    bool exitedNormally() const { return started && !timedOut && !crashed; }
    bool succeeded() const { return exitedNormally() && exitCode == 0; }
};

// Runs `program` (an absolute path, never through a shell) with `arguments`, and collects its
// exit code and both outputs as UTF-8. Standard input is closed, or gives `standardInput`
// when that is set. With a time limit a child that has not finished by then is killed, so no
// query ever leaves a process behind. `environment` replaces the inherited one when given.
QCoro::Task<ChildProcessResult>
runChildProcess(QString program, QStringList arguments,
                std::optional<std::chrono::milliseconds> timeLimit = std::nullopt,
                std::optional<QProcessEnvironment> environment = std::nullopt,
                std::optional<QByteArray> standardInput = std::nullopt);
