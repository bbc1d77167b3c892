#pragma once

#include "l10n/app_strings.h"
#include "models/vpn_server.h"
#include "presentation/server_display.h"
#include "providers/auth_provider.h"
#include "providers/vpn_provider.h"

#include <QAbstractListModel>
#include <QHash>
#include <QList>
#include <QPointer>
#include <QQmlEngine>
#include <QQuickWindow>
#include <QVariant>
#include <optional>

class SettingsProvider;

// The catalogue as the servers page and the server list screen show it: one row per server
// that matches the search text, in catalogue order, plus the best-server tile's figures.
//
// It follows the controller through its fine-grained signals, so a probe result redraws only
// its own row, a new catalogue resets the rows once, and a change of stage, selection, plan or
// language refreshes only the roles that depend on it. QML never copies the whole catalogue or
// the ping table.
// Not final: QML derives a class of its own from the types it creates.
class ServerListModel : public QAbstractListModel {
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(VpnProvider *vpn READ vpn WRITE setVpn NOTIFY vpnChanged)
    // Only the server list screen needs the account (for the padlocks).
    Q_PROPERTY(AuthProvider *auth READ auth WRITE setAuth NOTIFY authChanged)
    Q_PROPERTY(AppStrings *strings READ strings WRITE setStrings NOTIFY stringsChanged)
    Q_PROPERTY(Screen screen READ screen WRITE setScreen NOTIFY screenChanged)
    Q_PROPERTY(QString searchText READ searchText WRITE setSearchText NOTIFY searchTextChanged)
    Q_PROPERTY(int count READ count NOTIFY countChanged)

    // Mirrors of the controller's catalogue state, notified only when they change.
    Q_PROPERTY(bool loading READ loading NOTIFY statusChanged)
    Q_PROPERTY(bool catalogueEmpty READ catalogueEmpty NOTIFY statusChanged)
    // The empty catalogue's message: the controller's error text, else "No servers available."
    Q_PROPERTY(QString emptyMessage READ emptyMessage NOTIFY statusChanged)

    // The best-server tile.
    Q_PROPERTY(bool hasBest READ hasBest NOTIFY bestChanged)
    Q_PROPERTY(QVariant bestServer READ bestServer NOTIFY bestChanged)
    Q_PROPERTY(bool bestActive READ bestActive NOTIFY bestChanged)
    Q_PROPERTY(bool bestTappable READ bestTappable NOTIFY bestChanged)
    Q_PROPERTY(bool bestSpinner READ bestSpinner NOTIFY bestChanged)
    Q_PROPERTY(QString bestSubtitle READ bestSubtitle NOTIFY bestChanged)
    Q_PROPERTY(QString bestAccessibleName READ bestAccessibleName NOTIFY bestChanged)
    Q_PROPERTY(QString bestPingText READ bestPingText NOTIFY bestChanged)

    // The premium notice's fixed Spanish texts and the badges, the same in both languages.
    Q_PROPERTY(QString premiumTitle READ premiumTitle CONSTANT)
    Q_PROPERTY(QString premiumBody READ premiumBody CONSTANT)
    Q_PROPERTY(QString premiumPlans READ premiumPlans CONSTANT)
    Q_PROPERTY(QString premiumBadge READ premiumBadge CONSTANT)
    Q_PROPERTY(QString activeBadge READ activeBadge CONSTANT)

public:
    enum class Screen {
        ServersPage, // the main window's servers section
        ServerList,  // the full-window server list screen
    };
    Q_ENUM(Screen)

    // Mirrors ServerDisplay::TapAction for QML.
    enum class TapAction {
        NoAction,
        Choose,
        PremiumDialog,
    };
    Q_ENUM(TapAction)

    enum Role {
        ServerRole = Qt::UserRole + 1, // the VpnServer record
        ServerIdRole,
        NameRole,
        PlaceRole, // "City, Country"
        FlagRole,
        PremiumRole,
        PingTextRole,
        PingColorRole,
        PingSpinnerRole,
        LoadColorRole,
        LoadTextRole,
        SelectedRole,
        ActiveRole,
        LockedRole,
        DimmedRole,
        TapActionRole,
        AccessibleNameRole, // what a screen reader says for the tile
    };
    Q_ENUM(Role)

    explicit ServerListModel(QObject *parent = nullptr);
    ~ServerListModel() override;

    VpnProvider *vpn() const { return m_vpn; }
    void setVpn(VpnProvider *vpn);
    AuthProvider *auth() const { return m_auth; }
    void setAuth(AuthProvider *auth);
    AppStrings *strings() const { return m_strings; }
    void setStrings(AppStrings *strings);
    Screen screen() const { return m_screen; }
    void setScreen(Screen screen);
    const QString &searchText() const { return m_searchText; }
    void setSearchText(const QString &text);
    int count() const { return int(m_rows.size()); }

    bool loading() const { return m_loading; }
    bool catalogueEmpty() const { return m_servers.isEmpty(); }
    QString emptyMessage() const;

    bool hasBest() const { return m_best.has_value(); }
    QVariant bestServer() const;
    bool bestActive() const { return m_bestLook.active; }
    bool bestTappable() const { return m_bestLook.tappable; }
    bool bestSpinner() const { return m_bestLook.spinner; }
    QString bestSubtitle() const { return m_bestLook.subtitle; }
    QString bestAccessibleName() const { return m_bestLook.accessibleName; }
    QString bestPingText() const { return m_bestLook.pingText; }
    static QString premiumTitle() { return QString::fromUtf16(ServerDisplay::PremiumTitle); }
    static QString premiumBody() { return QString::fromUtf16(ServerDisplay::PremiumBody); }
    static QString premiumPlans() { return QString::fromUtf16(ServerDisplay::PremiumPlans); }
    static QString premiumBadge() { return QString::fromUtf16(ServerDisplay::PremiumBadge); }
    static QString activeBadge() { return QString::fromUtf16(ServerDisplay::ActiveBadge); }

    // The best server as the controller's bestServer would pick it, kept up to date per probe.
    std::optional<VpnServer> best() const;

    // The row of a server id, -1 when it is not listed.
    Q_INVOKABLE int rowOf(qint64 serverId) const;
    // The record on a row (a VpnServer), undefined outside the rows.
    Q_INVOKABLE QVariant serverAt(int row) const;

    // The servers page's choice: switches the tunnel to the server when one is up or coming
    // up, else selects the server and connects to it. Nothing is waited for.
    Q_INVOKABLE void connectTo(const VpnServer &server, SettingsProvider *settings);
    // Fetches the catalogue again and measures the latencies again.
    Q_INVOKABLE void reload();
    // Reloads once the window has shown its next frame, unless this model is gone by then.
    // Later calls do nothing.
    Q_INVOKABLE void reloadAfterFirstFrame(QQuickWindow *window);

    int rowCount(const QModelIndex &parent = QModelIndex()) const override;
    QVariant data(const QModelIndex &index, int role) const override;
    QHash<int, QByteArray> roleNames() const override;

signals:
    void vpnChanged();
    void authChanged();
    void stringsChanged();
    void screenChanged();
    void searchTextChanged();
    void countChanged();
    void statusChanged();
    void bestChanged();

private:
    ServerDisplay::Screen displayScreen() const;
    ServerDisplay::Selection currentSelection() const;
    std::optional<qint64> pingOf(qint64 id) const;

    void onCatalogueReplaced();
    void reloadCatalogue();
    void rebuildRows();
    void onPingMeasured(qint64 id);
    void onProviderChanged();
    void onAccountChanged();
    void refreshFlags();
    void refreshRoles(const QList<int> &roles);
    void recomputeBest();
    void updateBestLook();

    QPointer<VpnProvider> m_vpn;
    QPointer<AuthProvider> m_auth;
    QPointer<AppStrings> m_strings;
    Screen m_screen = Screen::ServersPage;
    QString m_searchText;
    bool m_reloadRequested = false;
    QPointer<QQuickWindow> m_window; // the window the list is drawn in, once known
    bool m_catalogueWaiting = false; // a new catalogue waits for the frame under way

    // Positions (catalogue indices, or rows) of each server id, as a chain: the first
    // position with the id, then for each position the next one with the same id (-1 ends
    // it). Ids rarely repeat, so no id needs a list of its own.
    struct IdChains {
        QHash<qint64, int> first;
        QList<int> next;

        // Links positions 0 .. count - 1, where idAt(position) is the id at that position.
        template <typename IdAt>
        void link(int count, IdAt idAt);
    };

    QList<VpnServer> m_servers; // the controller's catalogue, shared, not copied
    IdChains m_indicesOf;       // server id -> its catalogue indices
    QList<int> m_rows;          // catalogue index of every listed row
    // server id -> its listed rows; without a search the same tables as m_indicesOf, shared
    IdChains m_rowsOf;

    bool m_loading = false;
    QString m_errorMessage;
    ServerDisplay::Selection m_selection;

    // Catalogue index of the best server and its measured figure (none when it was picked
    // by the backend's figures because nothing is measured yet).
    std::optional<int> m_best;
    std::optional<qint64> m_bestPing;
    ServerDisplay::BestTileLook m_bestLook;
    // What bestChanged last announced, so that a probe that does not move the tile is silent.
    std::optional<int> m_bestShown;
    bool m_bestCatalogueShown = false;
};
