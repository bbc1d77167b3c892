#pragma once

#include "l10n/app_localizations.h"
#include "models/user.h"
#include "models/vpn_server.h"
#include "page_state.h"
#include "providers/vpn_provider.h"

#include <QColor>
#include <QCoroTask>
#include <QObject>
#include <QPointer>
#include <QQmlEngine>
#include <QString>
#include <QVariant>
#include <optional>

class QQuickItem;
class QQuickWindow;

// The VPN home page's state and decisions (_WindowsVpnPageState): what a tap on the connect
// button or a choice in the server list does, the stage's colours and words, what the server
// card says, and when the connecting arc turns. Made by the page, so it goes when the page
// does: work that finishes after that (a connect, the start-up) touches nothing of it.
// Not final: QML derives a class of its own from the types it creates.
class VpnPageState : public PageState {
    Q_OBJECT
    QML_ELEMENT

    Q_PROPERTY(VpnProvider::AppVpnStage stage READ stage NOTIFY changed)
    Q_PROPERTY(QColor badgeColor READ badgeColor NOTIFY changed)
    Q_PROPERTY(QString badgeText READ badgeText NOTIFY changed)
    Q_PROPERTY(QColor buttonColor READ buttonColor NOTIFY changed)
    Q_PROPERTY(QString caption READ caption NOTIFY changed)
    Q_PROPERTY(bool connected READ connected NOTIFY changed)
    // Connecting or disconnecting: the activity arc is drawn.
    Q_PROPERTY(bool busy READ busy NOTIFY changed)
    // The arc turns (_spin): see spinning().
    Q_PROPERTY(bool spinning READ spinning NOTIFY spinningChanged)
    Q_PROPERTY(QString errorMessage READ errorMessage NOTIFY changed)
    Q_PROPERTY(bool hasServer READ hasServer NOTIFY changed)
    Q_PROPERTY(QString serverFlag READ serverFlag NOTIFY changed)
    Q_PROPERTY(QString serverName READ serverName NOTIFY changed)
    Q_PROPERTY(QString serverDetail READ serverDetail NOTIFY changed)
    Q_PROPERTY(QString serverAccessibleName READ serverAccessibleName NOTIFY changed)

public:
    using Stage = VpnProvider::AppVpnStage;

    // What a tap on the connect button leads to.
    enum class ConnectAction {
        Disconnect,   // connected or disconnecting: ask the controller to remove the tunnel
        Nothing,      // connecting: the attempt under way goes on
        ShowPlans,    // a signed-in account without data left: the plans screen, no connect
        ChooseServer, // no server selected: the server list, then a connect to its choice
        Connect,      // connect to the selected server
    };
    Q_ENUM(ConnectAction)

    // What a server chosen in the list opened from the server card leads to.
    enum class CardChoice {
        Switch, // a tunnel is up or coming up: move it to the new server
        Select, // otherwise: only remember the server; the button connects
    };
    Q_ENUM(CardChoice)

    // Why the page opened the server list.
    enum class ListPurpose {
        ForConnect, // from the connect button: its choice is connected to at once
        ForCard,    // from the server card: see CardChoice
    };
    Q_ENUM(ListPurpose)

    explicit VpnPageState(QObject *parent = nullptr);

    // The connect button's rule. A premium account always has data; nobody signed in is
    // never sent to the plans screen.
    static ConnectAction connectAction(Stage stage, const std::optional<User> &user,
                                       bool serverSelected);
    static CardChoice cardChoice(Stage stage);
    static QColor badgeColor(Stage stage);
    // The same as the badge but while idle, when the button is blue.
    static QColor buttonColor(Stage stage);
    // The string table's status words, but "ERROR" in every language.
    static QString badgeText(Stage stage, const AppLocalizations &strings);
    // Two lines: "TAP TO" over "DISCONNECT" while connected, over "CONNECT" otherwise.
    static QString caption(Stage stage, const AppLocalizations &strings);
    // The server card's second line: "UDP · 203.0.113.4".
    static QString serverDetail(const VpnServer &server);

    Stage stage() const;
    QColor badgeColor() const { return badgeColor(stage()); }
    QColor buttonColor() const { return buttonColor(stage()); }
    QString badgeText() const;
    QString caption() const;
    bool connected() const { return stage() == Stage::connected; }
    bool busy() const;
    // True from the start of a connect that this page made until it completes, and while
    // the controller reports connecting (an automatic connect too); never while
    // disconnecting.
    bool spinning() const { return m_spinning; }
    QString errorMessage() const;
    bool hasServer() const;
    QString serverFlag() const;
    QString serverName() const;
    QString serverDetail() const;
    // What a screen reader says for the server card: "<name>, <detail>".
    QString serverAccessibleName() const;

    // A tap on the connect button: disconnects or connects, or asks the page for the plans
    // screen (plansRequested) or the server list (serverListRequested).
    Q_INVOKABLE void tapConnect();
    // A tap on the server card: asks the page for the server list.
    Q_INVOKABLE void tapServerCard();
    // Follows a server list the page pushed: its finished(server) signal decides.
    Q_INVOKABLE void watchServerList(QObject *list, VpnPageState::ListPurpose purpose);
    // After the next frame drawn in the page's window: the controller's start-up work
    // (re-attach, then the automatic connect), unless the page has gone by then; when it goes
    // between the two, the automatic connect is skipped. A page not yet in a window waits
    // until it is in one.
    Q_INVOKABLE void startUpAfterFirstFrame(QQuickItem *page);

    // The chosen server in the value a list's finished(server) carries; none for undefined.
    static std::optional<VpnServer> serverFrom(const QVariant &value);

signals:
    void spinningChanged();
    void plansRequested();
    void serverListRequested(VpnPageState::ListPurpose purpose);
    // The start-up work ran (for tests and the screenshot tour).
    void startUpStarted();

private slots:
    void connectListFinished(const QVariant &server);
    void cardListFinished(const QVariant &server);

protected:
    void followVpn(VpnProvider *vpn) override;

private:
    void onVpnChanged();
    void setSpinning(bool spinning);
    QCoro::Task<> connectFlow(VpnServer server);
    void startUpAfterFrameOf(QQuickWindow *window);
    // The page is still in its window: a page the shell dropped leaves it at once, even
    // though the page and this state are deleted only later.
    bool pageShown() const;
    QCoro::Task<> startUpFlow();

    QPointer<QQuickItem> m_page;
    bool m_spinning = false;
};
