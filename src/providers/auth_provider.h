#pragma once

// Layer velmora_state (providers, presentation): may use services, storage and the records
// layer (core, models, l10n).

#include "models/user.h"

#include <QCoroTask>
#include <QJsonObject>
#include <QObject>
#include <QString>
#include <optional>

class ApiService;
class PreferencesStore;
class TokenStore;

// Whether someone is signed in, and their account as the service last reported it.
// The session token lives in the OS credential store (TokenStore), tagged with the account's
// id; the account's id, e-mail and name live in the preferences store. A restore takes the
// token only when its tag is the stored account's. Plan and data figures are never stored: they
// come from the service after every start. Listeners hear changed() at the end of init, of a
// sign-in or registration, of a status refresh that changed the record, and of a sign-out.
//
// QML reads `hasUser` to tell signed-in from signed-out and `user` (a User value, an empty one
// while nobody is signed in) for the account's fields.
class AuthProvider final : public QObject {
    Q_OBJECT
    Q_PROPERTY(bool loading READ loading NOTIFY changed)
    Q_PROPERTY(bool hasUser READ hasUser NOTIFY changed)
    Q_PROPERTY(User user READ userOrEmpty NOTIFY changed)

public:
    AuthProvider(ApiService &api, PreferencesStore &store, TokenStore &tokens,
                 QObject *parent = nullptr);

    const std::optional<User> &user() const { return m_user; }
    bool hasUser() const { return m_user.has_value(); }
    bool loading() const { return m_loading; }
    // True when the current session is kept in the credential store, so a later run restores
    // it; false while signed out and for a session that no credential store took, which
    // lasts in memory for this run only.
    bool sessionPersists() const { return m_sessionPersists; }
    // Status refreshes still waiting for the service, including those started without being
    // awaited (after a restore or a sign-in); a front end about to end can wait for none.
    int refreshesRunning() const { return m_refreshesRunning; }

    // Restores the stored session; starts a status refresh when one was restored.
    QCoro::Task<> init();
    // Both throw AppException (the service's refusal, a transport error, or a reply without a
    // usable token or user); nothing is stored then.
    QCoro::Task<> login(QString email, QString password);
    QCoro::Task<> registerAccount(QString email, QString password, QString name);
    // Never throws: a failed refresh keeps the current record.
    QCoro::Task<> refreshStatus();
    QCoro::Task<> logout();

signals:
    void changed();

private:
    User userOrEmpty() const { return m_user.value_or(User()); }
    QCoro::Task<> saveSession(QJsonObject payload);
    QCoro::Task<> clearSession();

    ApiService &m_api;
    PreferencesStore &m_store;
    TokenStore &m_tokens;

    std::optional<User> m_user;
    bool m_loading = true;
    bool m_sessionPersists = false;
    int m_refreshesRunning = 0;
};
