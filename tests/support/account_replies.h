#pragma once

#include "app/app_context.h"
#include "providers/auth_provider.h"
#include "storage/preferences_store.h"
#include "storage/token_store.h"
#include "support/https_test_server.h"
#include "support/task_outcome.h"

#include <QByteArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSignalSpy>
#include <QString>
#include <QTest>
#include <optional>

// An account as the service describes it, the service's answers about it, and the two ways a
// test gets it signed in: through the client's own sign-in, or as a session an earlier run
// left behind.
namespace AccountReplies {

inline const QString LoginPath = QStringLiteral("/auth/login.php");
inline const QString RegisterPath = QStringLiteral("/auth/register.php");
inline const QString LogoutPath = QStringLiteral("/auth/logout.php");
inline const QString StatusPath = QStringLiteral("/user_status.php");

constexpr qint64 Gigabyte = 1073741824;

struct Account {
    qint64 id = 42;
    QString email = QStringLiteral("ana@example.com");
    QString name = QStringLiteral("Ana");
    bool premium = false;
    // Left out of the reply when unset, as the sign-in answer leaves them out.
    std::optional<qint64> usedBytes;
    std::optional<qint64> limitBytes;

    // The same account with its data use, against the usual 1 GB.
    Account withUsage(qint64 used, qint64 limit = Gigabyte) const
    {
        Account out = *this;
        out.usedBytes = used;
        out.limitBytes = limit;
        return out;
    }
};

// The user object.
inline QByteArray userJson(const Account &account)
{
    QJsonObject user{{QStringLiteral("id"), account.id},
                     {QStringLiteral("email"), account.email},
                     {QStringLiteral("name"), account.name},
                     {QStringLiteral("is_premium"), account.premium}};
    if (account.usedBytes)
        user.insert(QStringLiteral("data_used_bytes"), *account.usedBytes);
    if (account.limitBytes)
        user.insert(QStringLiteral("data_limit_bytes"), *account.limitBytes);
    return QJsonDocument(user).toJson(QJsonDocument::Compact);
}

// {"success":true,"data":<data>}
inline QByteArray successBody(const QByteArray &data)
{
    return R"({"success":true,"data":)" + data + "}";
}

// The answer to a status query.
inline TestReply statusReply(const Account &account)
{
    return TestReply::json(successBody(userJson(account)));
}

// The body of the answer to a sign-in or a registration.
inline QByteArray signInBody(const Account &account, const QString &token)
{
    const QJsonObject data{{QStringLiteral("token"), token}};
    QByteArray text = QJsonDocument(data).toJson(QJsonDocument::Compact);
    text.chop(1); // the closing brace: the user object follows
    return successBody(text + R"(,"user":)" + userJson(account) + "}");
}

// Answers a sign-in with account, and every status query after it likewise.
inline void serveSignIn(HttpsTestServer &service, const Account &account, const QString &token)
{
    service.setReply("POST", LoginPath, TestReply::json(signInBody(account, token)));
    service.setReply("GET", StatusPath, statusReply(account));
}

// Signs in through the client, then lets the status refresh that follows a sign-in land.
inline bool signInThrough(AuthProvider &auth, HttpsTestServer &service, const Account &account,
                          const QString &token)
{
    serveSignIn(service, account, token);
    QSignalSpy changes(&auth, &AuthProvider::changed);
    if (!runTask(auth.login(account.email, QStringLiteral("secret-pass"))).succeeded())
        return false;
    return QTest::qWaitFor([&] { return changes.count() >= 2; }, 10000);
}

// A session as an earlier run left it: the token in the credential store, the account in
// the preferences. Nothing is restored yet.
inline bool storeSession(AppContext &context, const Account &account, const QString &token)
{
    if (!runTask(context.tokens().write(account.id, token)).succeeded())
        return false;
    context.preferences().setInteger(QStringLiteral("user_id"), account.id);
    context.preferences().setText(QStringLiteral("user_email"), account.email);
    context.preferences().setText(QStringLiteral("user_name"), account.name);
    return true;
}

} // namespace AccountReplies
