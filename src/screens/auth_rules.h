#pragma once

#include "l10n/app_localizations.h"

#include <QString>
#include <exception>

// The rules of the sign-in, registration and recovery forms. Each returns the text shown
// under the field, or an empty text when the value passes.
namespace AuthRules {

// Shared by sign-in and registration. Untrimmed: empty is "Required", no "@" anywhere is
// "Invalid email"; nothing else is checked (the service has the last word).
QString email(const QString &text, const AppLocalizations &l);
// Sign-in: only emptiness counts; blanks are a password like any other.
QString signInPassword(const QString &text, const AppLocalizations &l);
// Registration: blanks alone are no name.
QString fullName(const QString &text, const AppLocalizations &l);
// Registration: at least 8 characters of any kind, counted untrimmed.
QString newPassword(const QString &text, const AppLocalizations &l);
// Registration: exactly the password, letter case included.
QString confirmation(const QString &text, const QString &password, const AppLocalizations &l);
// The recovery dialog checks the trimmed address for an "@" and answers with one fixed text,
// the same in both languages.
QString recoveryEmail(const QString &trimmedText);

// What a screen shows for a failure: its printed form without any "Exception: ".
QString failureText(const std::exception &e);

} // namespace AuthRules
