#pragma once

#include "core/app_exception.h"

#include <QCoroTask>
#include <QString>
#include <exception>
#include <memory>
#include <optional>
#include <type_traits>
#include <variant>

// Runs a coroutine to its end in a test and keeps either its value or its failure text.
// QCoro::waitFor alone never returns when the task throws, so the task is wrapped first.
//
//     const auto outcome = runTask(api.login(email, password));
//     QCOMPARE(outcome.failure, std::optional<QString>(u"Login failed"_s));
template <typename T>
struct TaskOutcome {
    using Value = std::conditional_t<std::is_void_v<T>, std::monostate, T>;

    std::optional<Value> value;     // set when the task returned
    std::optional<QString> failure; // AppException::message(), or what() of other exceptions

    bool succeeded() const { return value.has_value(); }
};

namespace task_outcome_detail {

template <typename T>
QCoro::Task<TaskOutcome<T>> capture(QCoro::Task<T> task)
{
    TaskOutcome<T> outcome;
    try {
        if constexpr (std::is_void_v<T>) {
            co_await std::move(task);
            outcome.value.emplace();
        } else {
            outcome.value.emplace(co_await std::move(task));
        }
    } catch (const AppException &e) {
        outcome.failure = e.message();
    } catch (const std::exception &e) {
        outcome.failure = QString::fromUtf8(e.what());
    }
    co_return outcome;
}

} // namespace task_outcome_detail

template <typename T>
TaskOutcome<T> runTask(QCoro::Task<T> task)
{
    return QCoro::waitFor(task_outcome_detail::capture(std::move(task)));
}

// The same inside a coroutine: co_await captureOutcome(task) never throws.
template <typename T>
QCoro::Task<TaskOutcome<T>> captureOutcome(QCoro::Task<T> task)
{
    return task_outcome_detail::capture(std::move(task));
}

// Starts a coroutine and keeps its outcome once it ends, so that a test can go on driving
// other things and then wait for it on a condition instead of a clock:
//
//     PendingTask login(api.login(email, password));
//     ... the server holds the answer; the test checks what it likes meanwhile ...
//     server.releaseHeld();
//     QTRY_VERIFY(login.done());
//     QVERIFY(login.outcome().succeeded());
//
// Safe to destroy before the task ends: the task runs on and its outcome is dropped.
template <typename T>
class PendingTask final {
public:
    explicit PendingTask(QCoro::Task<T> task)
        : m_slot(std::make_shared<std::optional<TaskOutcome<T>>>())
    {
        keep(std::move(task), m_slot);
    }

    bool done() const { return m_slot->has_value(); }
    // Only once done().
    const TaskOutcome<T> &outcome() const { return **m_slot; }

private:
    static QCoro::Task<> keep(QCoro::Task<T> task,
                              std::shared_ptr<std::optional<TaskOutcome<T>>> slot)
    {
        *slot = co_await task_outcome_detail::capture(std::move(task));
    }

    std::shared_ptr<std::optional<TaskOutcome<T>>> m_slot;
};
