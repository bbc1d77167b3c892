#pragma once

#include <QCoroTask>
#include <QObject>
#include <chrono>

// The coroutines an object started without awaiting them: the forms QML and timers call, the
// probes of a catalogue, the last report of a session. Teardown, Quit and tests wait for them
// here instead of guessing how long they take.
//
//     m_work.start(connectToServer(server, settings));
//     ...
//     co_await vpn.settle(); // nothing of vpn's is running any more
//
// A task that throws counts as finished; what it threw is printed as a diagnostic line.
class RunningWork final : public QObject {
    Q_OBJECT

public:
    explicit RunningWork(QObject *parent = nullptr) : QObject(parent) {}

    // Counts task (already running: coroutines start at once) until it ends.
    void start(QCoro::Task<> task);

    int running() const { return m_running; }
    bool settled() const { return m_running == 0; }
    // Resumes once settled() holds, at once when it already does.
    QCoro::Task<> settle();
    // The same, giving up after limit; true when settled.
    QCoro::Task<bool> settle(std::chrono::milliseconds limit);

signals:
    // running() went down to 0.
    void becameSettled();

private:
    static QCoro::Task<> follow(QCoro::Task<> task, RunningWork *work);

    int m_running = 0;
};
