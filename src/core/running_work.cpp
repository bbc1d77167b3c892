/*
 * Counts detached coroutines and lets others wait until none is left. start() hands a task to
 * follow(), which awaits it, prints what it threw, lowers the count and, at zero, schedules
 * becameSettled(). Both settle() forms sleep on that signal and test the count again when they
 * wake.
 */
#include "running_work.h"

#include "core/app_exception.h"
#include "core/diagnostics.h"

#include <QCoroSignal>
#include <QPointer>
#include <QTimer>

void RunningWork::start(QCoro::Task<> task)
{
    if (task.isReady())
        return;
    ++m_running;
    follow(std::move(task), this);
}

QCoro::Task<> RunningWork::follow(QCoro::Task<> task, RunningWork *workArg)
{
    // The object may be destroyed while the task is suspended, so a guarded pointer is taken
    // before the first co_await.
    const QPointer<RunningWork> work(workArg);
    try {
        co_await std::move(task);
    } catch (const std::exception &e) {
        diagnostic(QStringLiteral("A background task failed: ") +
                   stripExceptionPrefix(exceptionText(e)));
    } catch (...) {
        diagnostic(QStringLiteral("A background task failed"));
    }
    if (work && --work->m_running == 0) {
        // Waiters resume from the event loop, not from inside the task that just ended.
        QTimer::singleShot(0, work.data(), [work] {
            // New work may have started before the timer fired; the signal then waits for the next
            // fall to zero.
            if (work && work->settled())
                emit work->becameSettled();
        });
    }
}

QCoro::Task<> RunningWork::settle()
{
    const QPointer<RunningWork> self(this);
    // A loop, because a waiter that resumed earlier may already have started new work.
    while (self && !settled())
        co_await qCoro(this, &RunningWork::becameSettled);
}

QCoro::Task<bool> RunningWork::settle(std::chrono::milliseconds limit)
{
    const QPointer<RunningWork> self(this);
    if (settled())
        co_return true;
    QTimer deadline;
    deadline.setSingleShot(true);
    deadline.start(limit);
    while (self && !settled() && deadline.isActive()) {
        // Only the time left is waited for: with a limit of 500 ms and a wake-up after 200 ms, the
        // next wait lasts at most 300 ms.
        const auto remaining = std::chrono::milliseconds(deadline.remainingTime());
        co_await qCoro(this, &RunningWork::becameSettled, remaining);
    }
    co_return self && settled();
}
