/*
 * Turns an email address into the key that accounts are compared by, and checks the address,
 * password and name of a new account. The checks keep no state and stop at the first broken rule,
 * whose message they return. Address and name are trimmed for checking only, so a caller trims
 * them again before storing.
 */
#include "account_rules.h"

#include <QList>

namespace backend::rules {

QString emailKey(const QString &email)
{
    return email.trimmed().toLower();
}

QString emailProblem(const QString &email)
{
    const QString trimmed = email.trimmed();
    const qsizetype at = trimmed.indexOf(QLatin1Char('@'));
    bool clean = !trimmed.isEmpty() && trimmed.size() <= 254;
    // The address lands in a mail header: nothing that could start a second recipient, a
    // display name, a quoted part or a new line, and nothing invisible.
    static const QString kSeparators = QStringLiteral(",;<>\"'`()[]\\");
    for (QChar c : trimmed) {
        const auto category = c.category();
        if (c.isSpace() || category == QChar::Other_Control || category == QChar::Other_Format ||
            kSeparators.contains(c))
            clean = false;
    }
    if (!clean || at <= 0 || at != trimmed.lastIndexOf(QLatin1Char('@')) ||
        at == trimmed.size() - 1 || !trimmed.mid(at + 1).contains(QLatin1Char('.')))
        return QStringLiteral("Please enter a valid email address.");
    return {};
}

QString passwordProblem(const QString &password)
{
    // Counts Unicode code points rather than UTF-16 units, so an emoji stored as a surrogate pair
    // counts as 1, not 2.
    const qsizetype length = password.toUcs4().size();
    if (length < kMinPasswordLength)
        return QStringLiteral("Password must be at least %1 characters.").arg(kMinPasswordLength);
    if (length > kMaxPasswordLength)
        return QStringLiteral("Password must be at most %1 characters.").arg(kMaxPasswordLength);
    return {};
}

QString nameProblem(const QString &name)
{
    const QString trimmed = name.trimmed();
    if (trimmed.isEmpty())
        return QStringLiteral("Please enter your name.");
    if (trimmed.size() > kMaxNameLength)
        return QStringLiteral("Name must be at most %1 characters.").arg(kMaxNameLength);
    for (QChar c : trimmed) {
        if (c.category() == QChar::Other_Control)
            return QStringLiteral("Name must not contain control characters.");
    }
    return {};
}

} // namespace backend::rules
