#pragma once

#include <QString>

// What an acceptable account looks like; shared by sign-up and the admin command.
namespace backend::rules {

inline constexpr int kMinPasswordLength = 8;
inline constexpr int kMaxPasswordLength = 1024;
inline constexpr int kMaxNameLength = 100;
inline constexpr qint64 kDefaultFreeLimitBytes = 1073741824; // 1 GiB

// Addresses are unique regardless of case and surrounding blanks.
QString emailKey(const QString &email);
// Empty when acceptable, else the message shown to the user.
QString emailProblem(const QString &email);
QString passwordProblem(const QString &password);
QString nameProblem(const QString &name);

} // namespace backend::rules
