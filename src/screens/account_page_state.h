#pragma once

// Layer velmora_ui: may use every layer below it (cli, app, state, services, records).

#include "models/user.h"
#include "page_state.h"

#include <QCoroTask>
#include <QQmlEngine>
#include <QString>
#include <optional>

// The decisions behind the account page, where tests reach them without a window.

// What the account page (_WindowsAccountPage) shows about the signed-in user, and its
// sign-out flow. Made by the page, so it goes when the page does.
// Not final: QML derives a class of its own from the types it creates.
class AccountPageState : public PageState {
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(QString profileTitle READ profileTitle NOTIFY changed)
    Q_PROPERTY(QString profileSubtitle READ profileSubtitle NOTIFY changed)
    Q_PROPERTY(bool premium READ premium NOTIFY changed)
    Q_PROPERTY(QString premiumButtonLabel READ premiumButtonLabel NOTIFY changed)

public:
    explicit AccountPageState(QObject *parent = nullptr);

    // The user's name (empty stays empty), or "User" while nobody is signed in.
    static QString profileTitle(const std::optional<User> &user);
    // The gold button's label, a text of this page rather than of the string table.
    static QString premiumButtonLabel(const QString &languageCode);

    QString profileTitle() const;
    QString profileSubtitle() const;
    bool premium() const;
    QString premiumButtonLabel() const;

    // Starts the sign-out flow.
    Q_INVOKABLE void signOut();
    // A connected tunnel is removed first (and waited for); then, if the page is still there,
    // the session ends. Any other stage, connecting included, leaves the tunnel alone. When
    // the tunnel cannot be removed the user stays signed in, so the tunnel is not left
    // running behind the sign-in screen.
    QCoro::Task<> signOutFlow();
};
