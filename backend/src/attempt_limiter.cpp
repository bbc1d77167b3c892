/*
 * Keeps a count and last time per key, from which record() sets a growing block that waitSeconds()
 * only reads, both on the caller's clock in seconds.
 */
#include "attempt_limiter.h"

#include <algorithm>

namespace backend {

AttemptLimiter::AttemptLimiter(qint64 allowed, qint64 windowSeconds)
    : m_allowed(std::max<qint64>(allowed, 1)), m_window(std::max<qint64>(windowSeconds, 1))
{}

qint64 AttemptLimiter::waitSeconds(const QString &key, qint64 now) const
{
    const auto found = m_entries.constFind(key);
    if (found == m_entries.constEnd() || now - found->lastAt >= m_window)
        return 0;
    return std::max<qint64>(found->blockedUntil - now, 0);
}

void AttemptLimiter::record(const QString &key, qint64 now)
{
    // Must come before the reference below is taken, as removals could invalidate it.
    prune(now);
    Entry &entry = m_entries[key];
    // Pruning may not have reached an expired entry yet, so its count restarts here.
    if (now - entry.lastAt >= m_window)
        entry = Entry{};
    ++entry.attempts;
    entry.lastAt = now;
    const qint64 excess = entry.attempts - m_allowed;
    // With 5 allowed, the 5th attempt has excess 0 and blocks for 1 s, the 7th for 4 s; the cap of
    // 30 keeps the shift from overflowing.
    if (excess >= 0)
        entry.blockedUntil = now + std::min(qint64(1) << std::min<qint64>(excess, 30), m_window);
}

void AttemptLimiter::forget(const QString &key)
{
    m_entries.remove(key);
}

void AttemptLimiter::prune(qint64 now)
{
    // Keys that went quiet are dropped once a window, so memory follows recent traffic only.
    if (now - m_lastPrune < m_window)
        return;
    m_lastPrune = now;
    m_entries.removeIf([&](const auto &item) { return now - item.value().lastAt >= m_window; });
}

} // namespace backend
