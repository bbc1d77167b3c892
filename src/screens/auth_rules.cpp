/*
 * Judges the text of single form fields and answers with the message to show, where an empty
 * QString means the value passes. The functions keep no state. Where a rule can fail in two ways,
 * emptiness is tested first, so an empty field is reported as required and not as malformed.
 */
#include "auth_rules.h"

#include "core/app_exception.h"

namespace {

bool hasAt(const QString &text)
{
    return text.contains(QLatin1Char('@'));
}

} // namespace

namespace AuthRules {

QString email(const QString &text, const AppLocalizations &l)
{
    if (text.isEmpty())
        return l.required();
    if (!hasAt(text))
        return l.invalidEmail();
    return {};
}

QString signInPassword(const QString &text, const AppLocalizations &l)
{
    return text.isEmpty() ? l.required() : QString();
}

QString fullName(const QString &text, const AppLocalizations &l)
{
    return text.trimmed().isEmpty() ? l.required() : QString();
}

QString newPassword(const QString &text, const AppLocalizations &l)
{
    if (text.isEmpty())
        return l.required();
    // Seven characters such as "abcdefg" fail and eight pass; blanks count too.
    if (text.size() < 8)
        return l.atLeast8Chars();
    return {};
}

QString confirmation(const QString &text, const QString &password, const AppLocalizations &l)
{
    if (text.isEmpty())
        return l.required();
    if (text != password)
        return l.passwordsNoMatch();
    return {};
}

QString recoveryEmail(const QString &trimmedText)
{
    return hasAt(trimmedText) ? QString() : QStringLiteral("Email inválido");
}

QString failureText(const std::exception &e)
{
    return stripExceptionPrefix(exceptionText(e));
}

} // namespace AuthRules
