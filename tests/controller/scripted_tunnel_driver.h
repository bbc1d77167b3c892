#pragma once

#include "core/app_exception.h"
#include "services/tunnel_driver.h"

#include <QCoroTimer>
#include <QStringList>
#include <chrono>
#include <deque>
#include <optional>

// A tunnel driver that answers from a script and records every call, standing in for
// WireGuard at the controller's boundary.
class ScriptedTunnelDriver final : public TunnelDriver {
public:
    // getState answers these first, one per call, then `state`.
    std::deque<QString> stateScript;
    QString state = StateDisconnected;
    // getStats answers these first, one per call, then `stats`.
    std::deque<TunnelStats> statsScript;
    TunnelStats stats;

    // connect's answer; with connectThrows set it throws AppException(connectThrows).
    std::optional<QString> connectError;
    std::optional<QString> connectThrows;
    std::optional<QString> disconnectThrows;
    // A successful connect sets `state` to connected.
    bool connectBringsUp = false;
    // disconnect sets `state` to disconnected at once and returns after this wait.
    std::chrono::milliseconds disconnectDelay{0};

    // Calls in order: "connect", "disconnect", "getState", "getStats".
    QStringList calls;
    QStringList configs; // every configuration handed to connect

    int count(const QString &call) const { return int(calls.count(call)); }

    QCoro::Task<std::optional<QString>> connect(QString config) override
    {
        calls.append(QStringLiteral("connect"));
        configs.append(config);
        if (connectThrows)
            throw AppException(*connectThrows);
        if (connectBringsUp && !connectError)
            state = StateConnected;
        // Copies: QCoro moves from a non-const lvalue that is co_returned.
        co_return std::optional<QString>(connectError);
    }

    QCoro::Task<> disconnect() override
    {
        calls.append(QStringLiteral("disconnect"));
        if (disconnectThrows)
            throw AppException(*disconnectThrows);
        stateScript.clear();
        state = StateDisconnected;
        if (disconnectDelay.count() > 0)
            co_await QCoro::sleepFor(disconnectDelay);
    }

    QCoro::Task<QString> getState() override
    {
        calls.append(QStringLiteral("getState"));
        if (!stateScript.empty()) {
            const QString next = stateScript.front();
            stateScript.pop_front();
            co_return next;
        }
        co_return QString(state);
    }

    QCoro::Task<TunnelStats> getStats() override
    {
        calls.append(QStringLiteral("getStats"));
        if (!statsScript.empty()) {
            const TunnelStats next = statsScript.front();
            statsScript.pop_front();
            co_return next;
        }
        co_return TunnelStats(stats);
    }
};
