#pragma once

#include <QString>

// What an acceptable account looks like; shared by sign-up and the admin command.
namespace backend::rules {

inline constexpr int kMinPasswordLength = 8;
inline constexpr int kMaxPasswordLength = 1024;
inline constexpr int kMaxNameLength = 100;
inline constexpr qint64 kDefaultFreeLimitBytes = 1073741824; // 1 GiB

// How much the service tolerates from one account or one network address before it makes
// them wait; the defaults are the ones a public deployment starts with.
struct Limits {
    qint64 signInFailuresPerAccount = 10;  // wrong passwords before back-off
    qint64 signInFailuresPerAddress = 100; // wrong passwords from one address
    qint64 registrationsPerAddress = 100;  // sign-ups from one address
    qint64 resetRequestsPerAddress = 30;   // reset mails asked for and reset links tried
    qint64 attemptWindowSeconds = 900;     // counts are forgotten after this long without one
    qint64 resetMailCooldownSeconds = 300; // between two reset mails to one account
    qint64 sessionIdleSeconds = 30 * 24 * 3600;
    qint64 addressIdleSeconds = 90 * 24 * 3600; // then a full server may take the address back
    qint64 housekeepingSeconds = 60; // retry of failed peer removals, end of idle sessions
    qint64 hashThreads = 2;          // password hashing runs on this many threads of its own
};

// Addresses are unique regardless of case and surrounding blanks.
QString emailKey(const QString &email);
// Empty when acceptable, else the message shown to the user.
QString emailProblem(const QString &email);
QString passwordProblem(const QString &password);
QString nameProblem(const QString &name);

} // namespace backend::rules
