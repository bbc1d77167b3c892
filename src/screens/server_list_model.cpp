/*
 * Presents the controller's server catalogue to QML as a flat list, filtered by the search text,
 * and keeps track of the best server to offer. The catalogue is held once; rows and the best
 * server are indices into it, so both must be worked out again whenever it is replaced.
 * Controller, account and language signals end either in a model reset or in dataChanged for just
 * the roles concerned. Selection and premium state are cached in one value that data() reads, and
 * rows are told to read again only when that value differs.
 */
#include "server_list_model.h"

#include "providers/settings_provider.h"

#include <QColor>
#include <QQuickWindow>
#include <array>
#include <memory>
#include <numeric>

using namespace Qt::StringLiterals;
using Stage = VpnProvider::AppVpnStage;

namespace {

// The accessible name is in all three role lists because it is composed from the latency, the
// tile's flags and the language together.
const QList<int> PingRoles = {ServerListModel::PingTextRole, ServerListModel::PingColorRole,
                              ServerListModel::PingSpinnerRole,
                              ServerListModel::AccessibleNameRole};
const QList<int> FlagRoles = {ServerListModel::SelectedRole,  ServerListModel::ActiveRole,
                              ServerListModel::LockedRole,    ServerListModel::DimmedRole,
                              ServerListModel::TapActionRole, ServerListModel::AccessibleNameRole};
const QList<int> LanguageRoles = {ServerListModel::LoadTextRole,
                                  ServerListModel::AccessibleNameRole};

// Translates the display rules' enum into the model's own, where None is called NoAction. A value
// outside the listed cases also ends as NoAction.
ServerListModel::TapAction forQml(ServerDisplay::TapAction action)
{
    switch (action) {
    case ServerDisplay::TapAction::Choose:
        return ServerListModel::TapAction::Choose;
    case ServerDisplay::TapAction::PremiumDialog:
        return ServerListModel::TapAction::PremiumDialog;
    case ServerDisplay::TapAction::None:
        break;
    }
    return ServerListModel::TapAction::NoAction;
}

} // namespace

ServerListModel::ServerListModel(QObject *parent) : QAbstractListModel(parent) {}

ServerListModel::~ServerListModel() = default;

// The selection is taken from the new controller before the catalogue is reloaded, so that rows
// and best tile are built with it at once. The final call then brings in the loading flag and the
// error text, and finds no flags left to refresh unless something moved in between.
void ServerListModel::setVpn(VpnProvider *vpn)
{
    if (vpn == m_vpn)
        return;
    if (m_vpn)
        disconnect(m_vpn, nullptr, this, nullptr);
    m_vpn = vpn;
    if (m_vpn) {
        connect(m_vpn, &VpnProvider::catalogueReplaced, this,
                &ServerListModel::onCatalogueReplaced);
        connect(m_vpn, &VpnProvider::pingMeasured, this, &ServerListModel::onPingMeasured);
        connect(m_vpn, &VpnProvider::changed, this, &ServerListModel::onProviderChanged);
    }
    emit vpnChanged();
    m_selection = currentSelection();
    reloadCatalogue();
    onProviderChanged();
}

// Only the premium flag in the selection depends on the account, so the rows stay and at most
// their flag roles are announced.
void ServerListModel::setAuth(AuthProvider *auth)
{
    if (auth == m_auth)
        return;
    if (m_auth)
        disconnect(m_auth, nullptr, this, nullptr);
    m_auth = auth;
    if (m_auth)
        connect(m_auth, &AuthProvider::changed, this, &ServerListModel::onAccountChanged);
    emit authChanged();
    onAccountChanged();
}

// The texts are not cached per row: data() composes them from the table when asked. A switch of
// language or table therefore only has to announce the language roles, the best tile and the
// status, whose empty message is translated too.
void ServerListModel::setStrings(AppStrings *strings)
{
    if (strings == m_strings)
        return;
    if (m_strings)
        disconnect(m_strings, nullptr, this, nullptr);
    m_strings = strings;
    if (m_strings) {
        connect(m_strings, &AppStrings::languageChanged, this, [this] {
            refreshRoles(LanguageRoles);
            updateBestLook();
            emit statusChanged();
        });
    }
    emit stringsChanged();
    refreshRoles(LanguageRoles);
    updateBestLook();
    emit statusChanged();
}

void ServerListModel::setScreen(Screen screen)
{
    if (screen == m_screen)
        return;
    m_screen = screen;
    emit screenChanged();
    // Latency looks and tile flags are the values that depend on the screen; load, name and place
    // do not, and are not announced.
    refreshRoles(PingRoles + FlagRoles);
}

void ServerListModel::setSearchText(const QString &text)
{
    // Compared exactly: a blank typed at the end is a different search.
    if (text == m_searchText)
        return;
    m_searchText = text;
    emit searchTextChanged();
    // Only the rows are rebuilt. The best server is an index into the whole catalogue, so a search
    // neither changes nor hides it.
    rebuildRows();
}

QString ServerListModel::emptyMessage() const
{
    // A failure of the controller takes precedence over the plain "no servers" text.
    if (!m_errorMessage.isEmpty())
        return m_errorMessage;
    return m_strings ? m_strings->noServersAvailable() : QString();
}

QVariant ServerListModel::bestServer() const
{
    return m_best ? QVariant::fromValue(m_servers.at(*m_best)) : QVariant();
}

std::optional<VpnServer> ServerListModel::best() const
{
    if (!m_best)
        return std::nullopt;
    return m_servers.at(*m_best);
}

// The first row showing that id, or -1 when the search hides it or the catalogue lacks it.
int ServerListModel::rowOf(qint64 serverId) const
{
    return m_rowsOf.first.value(serverId, -1);
}

QVariant ServerListModel::serverAt(int row) const
{
    if (row < 0 || row >= m_rows.size())
        return QVariant();
    return QVariant::fromValue(m_servers.at(m_rows.at(row)));
}

void ServerListModel::connectTo(const VpnServer &server, SettingsProvider *settings)
{
    if (!m_vpn)
        return;
    const Stage stage = m_vpn->stage();
    // With a connection up or being made, the controller is asked to switch and the selection is
    // left to it. In other stages the server is selected here first, then the connection is
    // requested.
    if (stage == Stage::connected || stage == Stage::connecting) {
        m_vpn->requestSwitch(server, settings);
        return;
    }
    m_vpn->selectServer(server);
    m_vpn->requestConnect(server, settings);
}

void ServerListModel::reload()
{
    if (m_vpn)
        m_vpn->requestLoadServers();
}

void ServerListModel::reloadAfterFirstFrame(QQuickWindow *window)
{
    // Recorded even when the load was already requested, because onCatalogueReplaced() paces
    // itself by this window's frames.
    if (window)
        m_window = window;
    if (!window || m_reloadRequested)
        return;
    m_reloadRequested = true;
    // frameSwapped may come from the render thread: queued to this object, it is dropped
    // when the page went away before its first frame.
    auto connection = std::make_shared<QMetaObject::Connection>();
    *connection = connect(
        window, &QQuickWindow::frameSwapped, this,
        [this, connection] {
            // One shot: later frames must not load again. The handle is shared through the heap
            // because the lambda is built before connect() returns the connection it has to cut.
            disconnect(*connection);
            reload();
        },
        Qt::QueuedConnection);
    // Asks for a frame, so that the signal also comes when nothing in the scene has changed.
    window->update();
}

int ServerListModel::rowCount(const QModelIndex &parent) const
{
    // A flat list: a row has no children, so a valid parent gives 0.
    return parent.isValid() ? 0 : int(m_rows.size());
}

QVariant ServerListModel::data(const QModelIndex &index, int role) const
{
    if (!index.isValid() || index.row() >= m_rows.size())
        return QVariant();
    // Two steps: the view's row gives a catalogue index, which gives the server. With a search
    // that leaves servers 2 and 5, row 1 reads server 5.
    const VpnServer &server = m_servers.at(m_rows.at(index.row()));
    switch (role) {
    case ServerRole:
        return QVariant::fromValue(server);
    case ServerIdRole:
        return server.id();
    case Qt::DisplayRole:
    case NameRole:
        return server.name();
    case PlaceRole:
        return ServerDisplay::placeText(server);
    case FlagRole:
        return server.flagEmoji();
    case PremiumRole:
        return server.isPremium();
    case PingTextRole:
        return ServerDisplay::latencyLook(displayScreen(), pingOf(server.id())).text;
    case PingColorRole:
        return QColor::fromRgba(
            ServerDisplay::latencyLook(displayScreen(), pingOf(server.id())).color);
    case PingSpinnerRole:
        return ServerDisplay::latencyLook(displayScreen(), pingOf(server.id())).spinner;
    case LoadColorRole:
        return QColor::fromRgba(ServerDisplay::loadColor(server.connectedUsers()));
    case LoadTextRole:
        return m_strings
                   ? ServerDisplay::loadWord(server.connectedUsers(), m_strings->localizations())
                   : QString();
    case SelectedRole:
        return ServerDisplay::tileFlags(displayScreen(), server, m_selection).selected;
    case ActiveRole:
        return ServerDisplay::tileFlags(displayScreen(), server, m_selection).active;
    case LockedRole:
        return ServerDisplay::tileFlags(displayScreen(), server, m_selection).locked;
    case DimmedRole:
        return ServerDisplay::tileFlags(displayScreen(), server, m_selection).dimmed;
    case TapActionRole:
        return QVariant::fromValue(
            forQml(ServerDisplay::tileFlags(displayScreen(), server, m_selection).tap));
    case AccessibleNameRole: {
        // Without a string table the name is still composed, from default-constructed
        // localizations, whereas the load text above is then empty.
        const AppLocalizations fallback;
        return ServerDisplay::tileAccessibleName(
            displayScreen(), server, ServerDisplay::tileFlags(displayScreen(), server, m_selection),
            pingOf(server.id()), m_strings ? m_strings->localizations() : fallback);
    }
    default:
        return QVariant();
    }
}

QHash<int, QByteArray> ServerListModel::roleNames() const
{
    return {
        {ServerRole, "server"},
        {ServerIdRole, "serverId"},
        {NameRole, "name"},
        {PlaceRole, "place"},
        {FlagRole, "flag"},
        {PremiumRole, "premium"},
        {PingTextRole, "pingText"},
        {PingColorRole, "pingColor"},
        {PingSpinnerRole, "pingSpinner"},
        {LoadColorRole, "loadColor"},
        {LoadTextRole, "loadText"},
        {SelectedRole, "selected"},
        {ActiveRole, "active"},
        {LockedRole, "locked"},
        {DimmedRole, "dimmed"},
        {TapActionRole, "tapAction"},
        {AccessibleNameRole, "accessibleName"},
    };
}

ServerDisplay::Screen ServerListModel::displayScreen() const
{
    return m_screen == Screen::ServerList ? ServerDisplay::Screen::ServerList
                                          : ServerDisplay::Screen::ServersPage;
}

// Without a controller or an account the matching fields keep their defaults; an account object
// with nobody signed in counts as not premium.
ServerDisplay::Selection ServerListModel::currentSelection() const
{
    ServerDisplay::Selection selection;
    if (m_vpn) {
        if (const auto &selected = m_vpn->selectedServer())
            selection.selectedId = selected->id();
        selection.connected = m_vpn->stage() == Stage::connected;
    }
    if (m_auth) {
        const auto &user = m_auth->user();
        selection.userIsPremium = user && user->isPremium();
    }
    return selection;
}

std::optional<qint64> ServerListModel::pingOf(qint64 id) const
{
    if (!m_vpn)
        return std::nullopt;
    const PingTable &pings = m_vpn->pings();
    const auto it = pings.constFind(id);
    // An id absent from the table and an id stored without a figure give the same empty result. A
    // stored negative figure is passed on; the choice of the best server treats it as not
    // measured.
    return it == pings.cend() ? std::nullopt : *it;
}

void ServerListModel::onCatalogueReplaced()
{
    // Taking in thousands of servers costs the list a good part of a frame. On a window that
    // is being drawn, the new catalogue waits for the frame under way, so that the reply's
    // decoding and the list's reset are spread over two frames. Until then the list counts as
    // loading, so that no "no servers" text shows in between.
    if (!m_window || !m_window->isExposed()) {
        // With no window known, or one that is not exposed, there may be no frame to wait for, so
        // the catalogue is taken in now.
        reloadCatalogue();
        return;
    }
    // A second replacement during the wait needs no wait of its own: the pending one reads the
    // controller's list when it runs, and so gets the latest.
    if (m_catalogueWaiting)
        return;
    m_catalogueWaiting = true;
    // Queued to this object, as in reloadAfterFirstFrame(): dropped when the model is gone.
    // A window that goes away before drawing again leaves nothing to wait for.
    auto waits = std::make_shared<std::array<QMetaObject::Connection, 2>>();
    const auto takeIn = [this, waits] {
        // Whichever of the two signals comes first ends both waits.
        for (const QMetaObject::Connection &wait : *waits)
            disconnect(wait);
        // Cleared before onProviderChanged(), which counts a waiting catalogue as loading and
        // would otherwise leave the list in that state.
        m_catalogueWaiting = false;
        reloadCatalogue();
        onProviderChanged();
    };
    (*waits)[0] =
        connect(m_window, &QQuickWindow::frameSwapped, this, takeIn, Qt::QueuedConnection);
    (*waits)[1] = connect(m_window, &QObject::destroyed, this, takeIn);
    m_window->update();
}

// Links positions that share an id, so that one id finds all its positions without a scan. Ids 7,
// 9, 7 give first[7] = 0, next[0] = 2, next[2] = -1, and first[9] = 1, next[1] = -1. A chain ends
// at -1.
template <typename IdAt>
void ServerListModel::IdChains::link(int count, IdAt idAt)
{
    first.clear();
    first.reserve(count);
    next.clear();
    next.resize(count);
    // Backwards, so that each chain runs from an id's first position onwards.
    for (int at = count - 1; at >= 0; --at) {
        const qint64 id = idAt(at);
        const auto found = first.find(id);
        if (found == first.end()) {
            next[at] = -1;
            first.insert(id, at);
        } else {
            // This position goes in front of the chain found so far and becomes its head.
            next[at] = *found;
            *found = at;
        }
    }
}

void ServerListModel::reloadCatalogue()
{
    const bool wasEmpty = m_servers.isEmpty();
    m_servers = m_vpn ? m_vpn->servers() : QList<VpnServer>();
    // Must come before rebuildRows(), which copies these chains when there is no search.
    m_indicesOf.link(int(m_servers.size()), [this](int at) { return m_servers.at(at).id(); });
    rebuildRows();
    m_bestShown.reset(); // indices of the old catalogue mean nothing now
    // Needed beside the reset index: with no best server before or after, two empty indices would
    // compare equal and the new catalogue would not be announced.
    m_bestCatalogueShown = false;
    recomputeBest();
    if (wasEmpty != m_servers.isEmpty())
        emit statusChanged();
}

void ServerListModel::rebuildRows()
{
    // Kept to compare after the reset, so that countChanged is emitted only when the number of
    // rows differs, not on each new search or catalogue.
    const int before = int(m_rows.size());
    beginResetModel();
    if (m_searchText.isEmpty()) {
        // Every server is listed, in catalogue order: rows are catalogue indices.
        m_rows.resize(m_servers.size());
        std::iota(m_rows.begin(), m_rows.end(), 0);
        m_rowsOf = m_indicesOf;
    } else {
        m_rows.clear();
        for (int i = 0; i < m_servers.size(); ++i) {
            if (ServerDisplay::matchesSearch(m_servers.at(i), m_searchText))
                m_rows.append(i);
        }
        // The chains here link row numbers, not catalogue indices, since dataChanged and rowOf()
        // need rows.
        m_rowsOf.link(int(m_rows.size()),
                      [this](int row) { return m_servers.at(m_rows.at(row)).id(); });
    }
    endResetModel();
    if (before != m_rows.size())
        emit countChanged();
}

void ServerListModel::onPingMeasured(qint64 id)
{
    // The chain is read again after each signal: a view's reaction may rebuild the rows.
    for (int row = m_rowsOf.first.value(id, -1); row >= 0 && row < m_rowsOf.next.size();
         row = m_rowsOf.next.at(row))
        emit dataChanged(index(row), index(row), PingRoles);

    // The best server follows the one figure that moved, without a pass over the catalogue
    // unless the current best got worse.
    const auto found = m_indicesOf.first.constFind(id);
    if (found == m_indicesOf.first.cend())
        return;
    const int at = *found;
    // A full server is never a candidate, as in recomputeBest(), so its latency cannot move the
    // best.
    if (m_servers.at(at).isFull())
        return;
    const std::optional<qint64> ping = pingOf(id);
    const bool measured = ping && *ping >= 0;
    // Equal figures go to the lower index, as the scan in recomputeBest() decides. With 40 ms at
    // index 3 as best, 30 at index 7 wins, 40 at index 1 wins, and 40 at index 7 does not. A best
    // without a figure, chosen by the backend's ping, gives way to any measured one.
    if (measured &&
        (!m_bestPing || *ping < *m_bestPing || (*ping == *m_bestPing && at < *m_best))) {
        m_best = at;
        m_bestPing = ping;
        updateBestLook();
    } else if (m_best && at == *m_best) {
        // The best one itself became slower or lost its figure, and the runner-up is not stored,
        // so the whole catalogue is compared again.
        recomputeBest();
    }
}

void ServerListModel::onProviderChanged()
{
    // The list shares its data with the controller's until one of them is modified, so comparing
    // pointer and size detects a replacement without comparing servers. While a replacement waits
    // for its frame the two differ on purpose, and the check is skipped.
    if (!m_vpn)
        return;
    // A catalogue replaced without catalogueReplaced (there is none today) still shows.
    if (!m_catalogueWaiting && (m_vpn->servers().constData() != m_servers.constData() ||
                                m_vpn->servers().size() != m_servers.size()))
        reloadCatalogue();

    const bool loading = m_vpn->isLoadingServers() || m_catalogueWaiting;
    const QString &error = m_vpn->errorMessage();
    if (loading != m_loading || error != m_errorMessage) {
        m_loading = loading;
        m_errorMessage = error;
        emit statusChanged();
    }
    refreshFlags();
}

void ServerListModel::onAccountChanged()
{
    refreshFlags();
}

void ServerListModel::refreshFlags()
{
    // The controller's changed signal comes for many reasons; comparing the three fields first
    // keeps unrelated ones from refreshing every row.
    const ServerDisplay::Selection selection = currentSelection();
    if (selection.selectedId == m_selection.selectedId &&
        selection.connected == m_selection.connected &&
        selection.userIsPremium == m_selection.userIsPremium)
        return;
    // Stored before the signals, because views answer dataChanged by reading data(), which uses
    // this value.
    m_selection = selection;
    refreshRoles(FlagRoles);
    updateBestLook();
}

void ServerListModel::refreshRoles(const QList<int> &roles)
{
    // An empty list has no first or last index to name in the signal.
    if (!m_rows.isEmpty())
        emit dataChanged(index(0), index(int(m_rows.size()) - 1), roles);
}

void ServerListModel::recomputeBest()
{
    // The same rule as the controller's bestServer, over indices instead of copies.
    m_best.reset();
    m_bestPing.reset();
    std::optional<int> byBackend;
    for (int i = 0; i < m_servers.size(); ++i) {
        const VpnServer &server = m_servers.at(i);
        if (server.isFull())
            continue;
        const std::optional<qint64> ping = pingOf(server.id());
        // The strict comparison keeps the earliest of equals: figures none, 40, 25, 25 choose
        // index 2.
        if (ping && *ping >= 0 && (!m_bestPing || *ping < *m_bestPing)) {
            m_best = i;
            m_bestPing = ping;
        }
        if (!byBackend || server.ping() < m_servers.at(*byBackend).ping())
            byBackend = i;
    }
    // With nothing measured yet, the lowest ping reported by the backend decides. m_bestPing stays
    // empty then, which lets the first real measurement take over. If every server is full there
    // is no best.
    if (!m_best)
        m_best = byBackend;
    updateBestLook();
}

void ServerListModel::updateBestLook()
{
    const std::optional<VpnServer> bestServer = best();
    const AppLocalizations fallback;
    ServerDisplay::BestTileLook look = ServerDisplay::bestTileLook(
        bestServer, bestServer ? pingOf(bestServer->id()) : std::nullopt, m_selection,
        m_strings ? m_strings->localizations() : fallback);
    // The look alone is not enough: two servers can look the same, yet bestServer() would return a
    // different record. The signal is held back only if look, index and catalogue are all
    // unchanged.
    if (look == m_bestLook && m_bestCatalogueShown && m_bestShown == m_best)
        return;
    m_bestLook = std::move(look);
    m_bestShown = m_best;
    m_bestCatalogueShown = true;
    emit bestChanged();
}
