/*
 * Holds the logic behind the VPN page: what a tap does, which colours and texts fit the stage, and
 * when the start-up connect runs. The static functions are pure decisions on their arguments, and
 * the members feed them the live controller, user and strings. Controller changes arrive in
 * onVpnChanged(), which updates the spinning arc and emits changed() for the bindings. Taps either
 * call the controller, start a coroutine flow or ask the page by signal for a list or the plans. A
 * list's answer comes back through watchServerList() to one of two slots, depending on why it was
 * opened.
 */
#include "vpn_page_state.h"

#include "presentation/theme.h"
#include "windows_shell_state.h"

#include <QJSValue>
#include <QQuickItem>
#include <QQuickWindow>

using namespace Qt::StringLiterals;
using Stage = VpnProvider::AppVpnStage;

namespace {

const QColor Amber = ThemeTable::color(ThemeTable::Busy);
const QColor Accent = ThemeTable::color(ThemeTable::Accent);
const QColor Red = ThemeTable::color(ThemeTable::Error);
const QColor Blue = ThemeTable::color(ThemeTable::Info);

QColor idleBadge()
{
    return ThemeTable::color(ThemeTable::DimText);
}

} // namespace

VpnPageState::VpnPageState(QObject *parent) : PageState(parent) {}

// The stage decides first, then the data allowance, then the server. Idle with no data left gives
// ShowPlans even with a server selected; idle with data and no server gives ChooseServer. Without
// a user the allowance check is skipped.
VpnPageState::ConnectAction
VpnPageState::connectAction(Stage stage, const std::optional<User> &user, bool serverSelected)
{
    switch (stage) {
    case Stage::connected:
    case Stage::disconnecting:
        return ConnectAction::Disconnect;
    case Stage::connecting:
        return ConnectAction::Nothing;
    case Stage::idle:
    case Stage::error:
        break;
    }
    // A free account whose allowance is spent cannot connect anywhere: offer the plans
    // rather than a list of servers it could not use.
    if (user && !user->hasData())
        return ConnectAction::ShowPlans;
    return serverSelected ? ConnectAction::Connect : ConnectAction::ChooseServer;
}

// With a tunnel up or being set up, a new choice has to move the connection; otherwise it is only
// remembered for the next connect.
VpnPageState::CardChoice VpnPageState::cardChoice(Stage stage)
{
    return stage == Stage::connected || stage == Stage::connecting ? CardChoice::Switch
                                                                   : CardChoice::Select;
}

QColor VpnPageState::badgeColor(Stage stage)
{
    switch (stage) {
    case Stage::connecting:
    case Stage::disconnecting:
        return Amber;
    case Stage::connected:
        return Accent;
    case Stage::error:
        return Red;
    case Stage::idle:
        break;
    }
    return idleBadge();
}

QColor VpnPageState::buttonColor(Stage stage)
{
    // Differs from the badge only while idle: the badge is then dim, but the button should still
    // look usable.
    return stage == Stage::idle ? Blue : badgeColor(stage);
}

QString VpnPageState::badgeText(Stage stage, const AppLocalizations &strings)
{
    return WindowsShellState::statusText(stage, strings);
}

QString VpnPageState::caption(Stage stage, const AppLocalizations &strings)
{
    return stage == Stage::connected ? strings.tapToDisconnect() : strings.tapToConnect();
}

QString VpnPageState::serverDetail(const VpnServer &server)
{
    return server.protocol().toUpper() + u" · "_s + server.ipAddress();
}

// A value sent from QML may arrive wrapped in a QJSValue, so it is unwrapped and tested again.
// Anything that is not a VpnServer, such as the empty value of a list closed without a choice,
// gives nullopt.
std::optional<VpnServer> VpnPageState::serverFrom(const QVariant &value)
{
    if (value.metaType() == QMetaType::fromType<VpnServer>())
        return value.value<VpnServer>();
    if (value.metaType() == QMetaType::fromType<QJSValue>())
        return serverFrom(value.value<QJSValue>().toVariant());
    return std::nullopt;
}

Stage VpnPageState::stage() const
{
    // Without a controller the page reads as idle, so the getters built on this need no null check
    // of their own.
    return vpn() ? vpn()->stage() : Stage::idle;
}

QString VpnPageState::badgeText() const
{
    // With no string table set, a default-constructed AppLocalizations supplies the text.
    return badgeText(stage(), strings() ? strings()->localizations() : AppLocalizations());
}

QString VpnPageState::caption() const
{
    return caption(stage(), strings() ? strings()->localizations() : AppLocalizations());
}

bool VpnPageState::busy() const
{
    const Stage now = stage();
    return now == Stage::connecting || now == Stage::disconnecting;
}

QString VpnPageState::errorMessage() const
{
    return vpn() ? vpn()->errorMessage() : QString();
}

bool VpnPageState::hasServer() const
{
    return vpn() && vpn()->selectedServer().has_value();
}

QString VpnPageState::serverFlag() const
{
    return hasServer() ? vpn()->selectedServer()->flagEmoji() : QString();
}

QString VpnPageState::serverName() const
{
    if (hasServer())
        return vpn()->selectedServer()->name();
    return strings() ? strings()->selectServer() : AppLocalizations().selectServer();
}

QString VpnPageState::serverDetail() const
{
    if (hasServer())
        return serverDetail(*vpn()->selectedServer());
    return strings() ? strings()->tapToChooseServer() : AppLocalizations().tapToChooseServer();
}

QString VpnPageState::serverAccessibleName() const
{
    return serverName() + u", "_s + serverDetail();
}

void VpnPageState::followVpn(VpnProvider *vpn)
{
    if (vpn)
        connect(vpn, &VpnProvider::changed, this, &VpnPageState::onVpnChanged);
    // Also run for a null controller, so that the bindings drop what they showed of the previous
    // one.
    onVpnChanged();
}

void VpnPageState::onVpnChanged()
{
    // _onVpnChanged: the arc turns while the controller is connecting, whoever started it.
    setSpinning(stage() == Stage::connecting);
    emit changed();
}

void VpnPageState::setSpinning(bool spinning)
{
    // Both onVpnChanged() and connectFlow() set this, often to the same value; only a real change
    // is signalled.
    if (spinning == m_spinning)
        return;
    m_spinning = spinning;
    emit spinningChanged();
}

void VpnPageState::tapConnect()
{
    if (!vpn())
        return;
    switch (connectAction(stage(), user(), hasServer())) {
    case ConnectAction::Disconnect:
        // Also while disconnecting: a removal that failed to start is tried again.
        vpn()->requestDisconnect();
        // Stops the arc at once, without waiting for the controller's next notification.
        setSpinning(false);
        return;
    case ConnectAction::Nothing:
        return;
    case ConnectAction::ShowPlans:
        emit plansRequested();
        return;
    case ConnectAction::ChooseServer:
        emit serverListRequested(ListPurpose::ForConnect);
        return;
    case ConnectAction::Connect:
        // The dereference holds because connectAction() returns Connect only when hasServer() was
        // true.
        startFlow(connectFlow(*vpn()->selectedServer()));
        return;
    }
}

void VpnPageState::tapServerCard()
{
    emit serverListRequested(ListPurpose::ForCard);
}

// The purpose given with serverListRequested must come back here unchanged: it selects whether the
// choice starts a connect or is treated as a change of server.
void VpnPageState::watchServerList(QObject *list, ListPurpose purpose)
{
    if (!list)
        return;
    // The list says its choice exactly once, as it closes.
    const char *slot = purpose == ListPurpose::ForConnect ? SLOT(connectListFinished(QVariant))
                                                          : SLOT(cardListFinished(QVariant));
    // The string form of connect is used because the list is known only as a QObject, so its
    // signal is looked up by name at run time. A wrong name or signature shows only as a run-time
    // warning.
    connect(list, SIGNAL(finished(QVariant)), this, slot, Qt::SingleShotConnection);
}

void VpnPageState::connectListFinished(const QVariant &value)
{
    const std::optional<VpnServer> chosen = serverFrom(value);
    if (!chosen || !vpn())
        return;
    vpn()->selectServer(*chosen);
    // Starts the flow directly rather than through tapConnect(), as the user already asked to
    // connect before the list opened.
    startFlow(connectFlow(*vpn()->selectedServer()));
}

void VpnPageState::cardListFinished(const QVariant &value)
{
    const std::optional<VpnServer> chosen = serverFrom(value);
    if (!chosen || !vpn())
        return;
    switch (cardChoice(stage())) {
    case CardChoice::Switch:
        vpn()->requestSwitch(*chosen, settings());
        return;
    case CardChoice::Select:
        vpn()->selectServer(*chosen);
        return;
    }
}

// The server is taken by value so that it lives in the coroutine's frame. The page state may be
// destroyed during the wait, so self is checked before any member is touched afterwards.
QCoro::Task<> VpnPageState::connectFlow(VpnServer server)
{
    QPointer self(this);
    QPointer<VpnProvider> controller(vpn());
    QPointer<SettingsProvider> store(settings());
    if (!controller)
        co_return;
    // Set before the wait, so the arc turns from the tap on and not only from the controller's
    // first notification.
    setSpinning(true);
    // Never throws: a failure comes back as the error stage and errorMessage.
    co_await controller->connectToServer(std::move(server), store.data());
    if (!self)
        co_return;
    setSpinning(false);
}

void VpnPageState::startUpAfterFirstFrame(QQuickItem *page)
{
    if (!page)
        return;
    m_page = page;
    // An item has no window until it is placed in a scene, so the start-up may first have to wait
    // for windowChanged and then for a frame.
    if (page->window()) {
        startUpAfterFrameOf(page->window());
        return;
    }
    connect(
        page, &QQuickItem::windowChanged, this,
        [this](QQuickWindow *window) { startUpAfterFrameOf(window); }, Qt::SingleShotConnection);
}

void VpnPageState::startUpAfterFrameOf(QQuickWindow *window)
{
    if (!window)
        return;
    // Queued: frameSwapped may come from the render thread, and a page gone by the time the
    // call would run takes the call with it.
    connect(
        window, &QQuickWindow::frameSwapped, this, [this] { startFlow(startUpFlow()); },
        static_cast<Qt::ConnectionType>(Qt::QueuedConnection | Qt::SingleShotConnection));
}

// Runs initialize() and then the automatic connect, in that order. The page must be shown both
// before and after the wait: if the user leaves it while initialize() runs, no connect is
// attempted from here.
QCoro::Task<> VpnPageState::startUpFlow()
{
    QPointer self(this);
    QPointer<VpnProvider> controller(vpn());
    QPointer<SettingsProvider> store(settings());
    if (!controller || !pageShown())
        co_return;
    emit startUpStarted();
    // initialize() does its work once per process; every later page only asks again for the
    // automatic connect, which acts only while idle.
    co_await controller->initialize();
    if (!self || !controller || !pageShown())
        co_return;
    co_await controller->tryAutoConnect(store.data());
}

// window() is null once the item has been taken out of its scene, so a page that still exists but
// is no longer shown counts as gone.
bool VpnPageState::pageShown() const
{
    return m_page && m_page->window();
}
