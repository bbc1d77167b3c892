#pragma once

#include "core/app_exception.h"
#include "services/tunnel_driver.h"

#include <QCoroTimer>
#include <QStringList>
#include <QTimer>
#include <chrono>
#include <coroutine>
#include <deque>
#include <optional>

// Keeps calls waiting, while closed, until the test lets them go: one at a time, oldest or
// newest first, or all at once. No sleeps: a held call resumes only on release, from the
// event loop.
class CallGate final {
public:
    void close() { m_closed = true; }
    // Lets every waiting call go and stops holding new ones.
    void open()
    {
        m_closed = false;
        while (!m_waiting.empty())
            releaseFirst();
    }
    int waiting() const { return int(m_waiting.size()); }
    // Released calls that have resumed, and run on until their next wait.
    int resumed() const { return m_resumed; }
    void releaseFirst() { release(true); }
    void releaseLast() { release(false); }

    // co_await gate.pass(): at once (false) while open, else (true) once released.
    auto pass()
    {
        struct Awaiter {
            CallGate &gate;
            bool held = false;
            bool await_ready() const noexcept { return !gate.m_closed; }
            void await_suspend(std::coroutine_handle<> waiter)
            {
                held = true;
                gate.m_waiting.push_back(waiter);
            }
            bool await_resume() const noexcept { return held; }
        };
        return Awaiter{*this};
    }

private:
    void release(bool first)
    {
        if (m_waiting.empty())
            return;
        const std::coroutine_handle<> waiter = first ? m_waiting.front() : m_waiting.back();
        if (first)
            m_waiting.pop_front();
        else
            m_waiting.pop_back();
        QTimer::singleShot(0, [this, waiter] {
            waiter.resume();
            ++m_resumed;
        });
    }

    bool m_closed = false;
    std::deque<std::coroutine_handle<>> m_waiting;
    int m_resumed = 0;
};

// A tunnel driver that answers from a script and records every call, standing in for
// WireGuard at the controller's boundary.
class ScriptedTunnelDriver final : public TunnelDriver {
public:
    // getState answers these first, one per call, then `state`.
    std::deque<State> stateScript;
    State state = State::disconnected;
    // getStats answers these first, one per call, then `stats`.
    std::deque<TunnelStats> statsScript;
    TunnelStats stats;

    // connect's answer; with connectThrows set it throws AppException(connectThrows).
    std::optional<QString> connectError;
    std::optional<QString> connectThrows;
    std::optional<QString> disconnectThrows;
    // A successful connect sets `state` to connected (when it finishes).
    bool connectBringsUp = false;
    // As wg-quick: an install while a tunnel of that name is up fails.
    bool refuseWhileUp = false;
    // disconnect sets `state` to disconnected at once and returns after this wait.
    std::chrono::milliseconds disconnectDelay{0};

    // Calls held while their gate is closed: an install still running, a state or counter
    // query that has not answered yet. A held query answers what the script says when it is
    // released, or the held answer when one is set (an answer that was true when asked).
    CallGate connectGate;
    CallGate stateGate;
    CallGate statsGate;
    std::optional<State> heldStateAnswer;
    std::optional<TunnelStats> heldStatsAnswer;

    // Calls in order: "connect", "disconnect", "getState", "getStats".
    QStringList calls;
    QStringList configs;  // every configuration handed to connect
    int installsDone = 0; // connects that got past their gate

    int count(const QString &call) const { return int(calls.count(call)); }

    QCoro::Task<std::optional<QString>> connect(QString config) override
    {
        calls.append(QStringLiteral("connect"));
        configs.append(config);
        if (connectThrows)
            throw AppException(*connectThrows);
        co_await connectGate.pass();
        ++installsDone;
        if (refuseWhileUp && state == State::connected)
            co_return std::optional<QString>(QStringLiteral("`velmoravpn' already exists"));
        if (connectBringsUp && !connectError)
            state = State::connected;
        // Copies: QCoro moves from a non-const lvalue that is co_returned.
        co_return std::optional<QString>(connectError);
    }

    QCoro::Task<> disconnect() override
    {
        calls.append(QStringLiteral("disconnect"));
        if (disconnectThrows)
            throw AppException(*disconnectThrows);
        stateScript.clear();
        state = State::disconnected;
        if (disconnectDelay.count() > 0)
            co_await QCoro::sleepFor(disconnectDelay);
    }

    QCoro::Task<State> getState() override
    {
        calls.append(QStringLiteral("getState"));
        const bool held = co_await stateGate.pass();
        if (held && heldStateAnswer)
            co_return State(*heldStateAnswer);
        if (!stateScript.empty()) {
            const State next = stateScript.front();
            stateScript.pop_front();
            co_return next;
        }
        co_return State(state);
    }

    QCoro::Task<TunnelStats> getStats() override
    {
        calls.append(QStringLiteral("getStats"));
        const bool held = co_await statsGate.pass();
        if (held && heldStatsAnswer)
            co_return TunnelStats(*heldStatsAnswer);
        if (!statsScript.empty()) {
            const TunnelStats next = statsScript.front();
            statsScript.pop_front();
            co_return next;
        }
        co_return TunnelStats(stats);
    }
};
