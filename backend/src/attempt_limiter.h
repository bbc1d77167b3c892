#pragma once

#include <QHash>
#include <QString>

namespace backend {

// Counts attempts per key (an account or a network address) and, once a key has used its
// allowance, makes it wait: 1 s after the next attempt, then 2, 4, ... up to the window.
// A key is forgotten once the window passes without an attempt. Kept in memory: each
// service process counts on its own.
class AttemptLimiter final {
public:
    AttemptLimiter(qint64 allowed, qint64 windowSeconds);

    // Seconds the key must still wait; 0 when it may try now.
    qint64 waitSeconds(const QString &key, qint64 now) const;
    void record(const QString &key, qint64 now);
    void forget(const QString &key);

private:
    struct Entry {
        qint64 attempts = 0;
        qint64 lastAt = 0;
        qint64 blockedUntil = 0;
    };
    void prune(qint64 now);

    qint64 m_allowed;
    qint64 m_window;
    QHash<QString, Entry> m_entries;
    qint64 m_lastPrune = 0;
};

} // namespace backend
