#include "auth_provider.h"

#include "core/app_exception.h"
#include "services/api_service.h"
#include "storage/preferences_store.h"
#include "storage/token_store.h"

#include <QJsonValue>
#include <QPointer>
#include <QScopeGuard>

namespace {

const QString KeyUserId = QStringLiteral("user_id");
const QString KeyUserEmail = QStringLiteral("user_email");
const QString KeyUserName = QStringLiteral("user_name");

} // namespace

AuthProvider::AuthProvider(ApiService &api, PreferencesStore &store, TokenStore &tokens,
                           QObject *parent)
    : QObject(parent), m_api(api), m_store(store), m_tokens(tokens)
{}

QCoro::Task<> AuthProvider::init()
{
    QPointer<AuthProvider> self(this);
    const std::optional<TokenStore::Entry> entry = co_await m_tokens.readEntry();
    if (!self)
        co_return;

    const auto id = m_store.integer(KeyUserId);
    const auto email = m_store.text(KeyUserEmail);
    // The token counts only for the account it was issued to. One written for another account
    // (a later sign-in whose entry the credential store refused) or that does not say whose
    // it is (an older client's) would be sent as someone else's session.
    const bool tokenOfStoredAccount =
        entry && !entry->token.isEmpty() && entry->userId && id && *entry->userId == *id;
    if (entry && !tokenOfStoredAccount) {
        co_await m_tokens.remove();
        if (!self)
            co_return;
    }
    // Half a session (say, a token whose account fields were lost) restores nobody.
    if (tokenOfStoredAccount && email) {
        m_user = User(*id, *email, m_store.text(KeyUserName).value_or(QString()), false, 0,
                      User::DefaultDataLimit);
        m_sessionPersists = m_tokens.usesKeychain();
    }
    m_loading = false;
    emit changed();

    if (m_user)
        refreshStatus(); // not awaited: the restored session shows at once
}

QCoro::Task<> AuthProvider::login(QString email, QString password)
{
    QPointer<AuthProvider> self(this);
    const QJsonObject payload = co_await m_api.login(std::move(email), std::move(password));
    if (!self)
        co_return;
    co_await saveSession(payload);
}

QCoro::Task<> AuthProvider::registerAccount(QString email, QString password, QString name)
{
    QPointer<AuthProvider> self(this);
    const QJsonObject payload =
        co_await m_api.registerAccount(std::move(email), std::move(password), std::move(name));
    if (!self)
        co_return;
    co_await saveSession(payload);
}

QCoro::Task<> AuthProvider::saveSession(QJsonObject payload)
{
    const QJsonValue token = payload.value(QLatin1String("token"));
    if (!token.isString())
        throw AppException(
            QStringLiteral("Invalid response from the server: \"token\" is not text"));
    const QJsonValue userValue = payload.value(QLatin1String("user"));
    if (!userValue.isObject())
        throw AppException(
            QStringLiteral("Invalid response from the server: \"user\" is not an object"));
    // Throws before anything is stored or changed.
    User user = User::fromJson(userValue.toObject());

    QPointer<AuthProvider> self(this);
    m_user = user;
    co_await m_tokens.write(user.id(), token.toString());
    if (!self)
        co_return;
    m_sessionPersists = m_tokens.usesKeychain();
    m_store.setInteger(KeyUserId, user.id());
    m_store.setText(KeyUserEmail, user.email());
    m_store.setText(KeyUserName, user.name());
    emit changed();

    refreshStatus(); // not awaited
}

QCoro::Task<> AuthProvider::refreshStatus()
{
    if (!m_user)
        co_return;
    const qint64 requestedFor = m_user->id();

    QPointer<AuthProvider> self(this);
    ++m_refreshesRunning;
    const auto finished = qScopeGuard([self] {
        if (self)
            --self->m_refreshesRunning;
    });
    try {
        QJsonObject status = co_await m_api.fetchUserStatus();
        if (!self)
            co_return;
        // The user may have signed out, or another account signed in, while we waited: the
        // reply belongs to the session that asked for it.
        if (!m_user || m_user->id() != requestedFor)
            co_return;

        // The plan and data fields follow the account record's own coercion rules; the
        // identity stays the one we hold.
        status.insert(QLatin1String("id"), QString::number(m_user->id()));
        status.insert(QLatin1String("email"), m_user->email());
        status.insert(QLatin1String("name"), m_user->name());
        m_user = User::fromJson(status);
        emit changed();
    } catch (const std::exception &) {
        // Offline or refused: the user keeps the record we have until a later refresh.
    }
}

QCoro::Task<> AuthProvider::logout()
{
    QPointer<AuthProvider> self(this);
    co_await m_api.logout(); // never throws; gives up after its time-out
    if (!self)
        co_return;
    co_await clearSession();
}

QCoro::Task<> AuthProvider::clearSession()
{
    QPointer<AuthProvider> self(this);
    m_user.reset();
    m_sessionPersists = false;
    co_await m_tokens.remove();
    if (!self)
        co_return;
    m_store.remove(KeyUserId);
    m_store.remove(KeyUserEmail);
    m_store.remove(KeyUserName);
    emit changed();
}
