#include "screens/connect_arc.h"
#include "screens/windows_shell_state.h"
#include "support/window_rig.h"

#include <QDesktopServices>
#include <QElapsedTimer>
#include <QQmlApplicationEngine>
#include <QQmlContext>
#include <QQmlExpression>
#include <QQuickItem>
#include <QQuickStyle>
#include <QQuickWindow>
#include <QScopeGuard>
#include <QtQml/QQmlExtensionPlugin>

Q_IMPORT_QML_PLUGIN(VelmoraPlugin)

using namespace Qt::StringLiterals;
using namespace std::chrono_literals;

namespace {

constexpr qint64 Limit = User::DefaultDataLimit;
const QString Servers = u"/servers.php"_s;

// Records the addresses the screens ask the desktop to open, instead of a browser.
class UrlCatcher final : public QObject {
    Q_OBJECT

public:
    QList<QUrl> opened;

public slots:
    void open(const QUrl &url) { opened << url; }
};

} // namespace

// The VPN home page and the plans screen in the real client window (Main.qml) offscreen, on
// the client's real state objects: HTTPS backend on loopback, scripted tunnel. The server list
// is driven through its finished(server) signal, the one thing the page relies on.
class TestVpnPage final : public QObject {
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanup();
    void connectWithoutServerGoesThroughTheList();
    void choosingARealTileConnects();
    void leavingTheListChangesNothing_data();
    void leavingTheListChangesNothing();
    void tapWhileConnectingOrDisconnecting();
    void breathingStepsAFewTimesASecond();
    void serverCardSelectsOrSwitches_data();
    void serverCardSelectsOrSwitches();
    void spentFreeAccountGoesToPlans_data();
    void spentFreeAccountGoesToPlans();
    void errorBanner();
    void autoConnectOnReturnToThePage();
    void pageGoneBeforeItsFirstFrameStartsNothing();
    void languageSwitchRelabelsAtOnce();
    void plansScreen();
    void signOutDropsPushedScreens();

private:
    bool openWindow();
    QQuickItem *item(const QString &name) const;
    QString text(const QString &name) const;
    bool shown(const QString &name) const;
    int depth() const;
    QString top() const;
    QString page() const;
    void click(const QString &name);
    void chooseInList(const VpnServer &server);
    void setSection(WindowsShellState::Section section);
    VpnProvider &vpn() { return m_rig->vpn(); }
    int detailRequests() const;

    std::unique_ptr<WindowRig> m_rig;
};

void TestVpnPage::initTestCase()
{
    QQuickStyle::setStyle(u"Material"_s);
}

void TestVpnPage::init()
{
    m_rig = std::make_unique<WindowRig>();
    m_rig->catalogue = "[" + serverJson(7) + "," + serverJson(9) + "]";
}

void TestVpnPage::cleanup()
{
    // The rig fails the test if a connect or switch is still running on the controller.
    m_rig.reset();
}

bool TestVpnPage::openWindow()
{
    if (!m_rig->load())
        return false;
    // The page's start-up work has run once its first frame was drawn.
    return QTest::qWaitFor(
        [this] { return m_rig->driver && m_rig->driver->count(u"getState"_s) > 0; }, 10000);
}

QQuickItem *TestVpnPage::item(const QString &name) const
{
    return qobject_cast<QQuickItem *>(WindowRig::findIn(m_rig->window->contentItem(), name));
}

QString TestVpnPage::text(const QString &name) const
{
    QQuickItem *found = item(name);
    return found ? found->property("text").toString() : u"<no %1>"_s.arg(name);
}

bool TestVpnPage::shown(const QString &name) const
{
    QQuickItem *found = item(name);
    return found && found->isVisible();
}

int TestVpnPage::depth() const
{
    return item(u"pages"_s)->property("depth").toInt();
}

QString TestVpnPage::top() const
{
    auto *current = item(u"pages"_s)->property("currentItem").value<QQuickItem *>();
    return current ? current->objectName() : QString();
}

// The shell's page for the current section.
QString TestVpnPage::page() const
{
    QQuickItem *content = item(u"shellContent"_s);
    auto *shownPage = content ? content->property("item").value<QQuickItem *>() : nullptr;
    return shownPage ? shownPage->objectName() : QString();
}

void TestVpnPage::click(const QString &name)
{
    // A screen sliding in or out is not where it will be: wait for the stack to settle.
    QTRY_VERIFY(!item(u"pages"_s)->property("busy").toBool());
    // Layouts settle before the next frame: click where the item is drawn.
    QSignalSpy frame(m_rig->window, &QQuickWindow::frameSwapped);
    m_rig->window->update();
    QVERIFY(frame.wait(2000));
    QQuickItem *target = item(name);
    QVERIFY2(target, qPrintable(name));
    QVERIFY2(target->isVisible(), qPrintable(name));
    // Scroll a page that is taller than the window until the item is in view.
    for (QQuickItem *up = target->parentItem(); up; up = up->parentItem()) {
        if (!up->inherits("QQuickFlickable"))
            continue;
        QQuickItem *content = up->property("contentItem").value<QQuickItem *>();
        const qreal y = target->mapToItem(content, QPointF(0, target->height() / 2)).y();
        const qreal most = std::max(0.0, up->property("contentHeight").toReal() - up->height());
        up->setProperty("contentY", std::clamp(y - up->height() / 2, 0.0, most));
        break;
    }
    const QPointF centre = target->mapToScene(QPointF(target->width() / 2, target->height() / 2));
    QTest::mouseClick(m_rig->window, Qt::LeftButton, {}, centre.toPoint());
}

// What the server list does when a server is chosen: says which, then closes.
void TestVpnPage::chooseInList(const VpnServer &server)
{
    QCOMPARE(top(), u"serverListScreen"_s);
    QQuickItem *list = item(u"pages"_s)->property("currentItem").value<QQuickItem *>();
    QVERIFY(
        QMetaObject::invokeMethod(list, "finished", Q_ARG(QVariant, QVariant::fromValue(server))));
    QQuickItem *stack = item(u"pages"_s);
    QQmlExpression pop(qmlContext(stack), stack, u"pop()"_s);
    pop.evaluate();
    QVERIFY(!pop.hasError());
    QTRY_COMPARE(depth(), 1);
}

void TestVpnPage::setSection(WindowsShellState::Section section)
{
    QObject *state = WindowRig::findIn(m_rig->window->contentItem(), u"shellState"_s);
    QVERIFY(state);
    QVERIFY(state->setProperty("section", QVariant::fromValue(section)));
}

int TestVpnPage::detailRequests() const
{
    int count = 0;
    for (const RecordedRequest &request : m_rig->backend.requestsTo("GET", Servers))
        count += request.query.isEmpty() ? 0 : 1;
    return count;
}

void TestVpnPage::connectWithoutServerGoesThroughTheList()
{
    QVERIFY(m_rig->signIn());
    QVERIFY(openWindow());
    QCOMPARE(page(), u"windowsVpnPage"_s);

    // Nothing selected: the card invites a choice; only the badge, button and card show.
    QCOMPARE(text(u"serverCardName"_s), u"Select Server"_s);
    QCOMPARE(text(u"serverCardDetail"_s), u"Tap to choose a VPN server"_s);
    QVERIFY(shown(u"serverCardGlobe"_s));
    QVERIFY(!shown(u"serverCardFlag"_s));
    QCOMPARE(item(u"serverCardTrailing"_s)->property("name").toString(), u"chevron_right"_s);
    QVERIFY(!shown(u"trafficCard"_s));
    QVERIFY(!shown(u"errorBanner"_s));
    QVERIFY(!shown(u"connectArc"_s));
    QCOMPARE(text(u"vpnStatusBadgeText"_s), u"DISCONNECTED"_s);
    QCOMPARE(text(u"connectCaption"_s), u"TAP TO\nCONNECT"_s);
    QCOMPARE(item(u"connectPower"_s)->property("filled").toBool(), false);
    QCOMPARE(WindowRig::argb(item(u"connectDisk"_s)->property("color")), 0xFF2196F3u);
    QCOMPARE(item(u"connectButton"_s)->scale(), 1.0);

    // The server's details are held back: connecting until the test lets them go.
    m_rig->holdDetails = true;
    m_rig->driver->connectBringsUp = true;
    click(u"connectButton"_s);
    QCOMPARE(top(), u"serverListScreen"_s);
    QCOMPARE(depth(), 2);
    QCOMPARE(vpn().stage(), Stage::idle);

    chooseInList(server(7));
    // Chosen and connecting at once.
    QCOMPARE(vpn().stage(), Stage::connecting);
    QCOMPARE(vpn().selectedServer()->id(), 7);
    QObject *pageState = WindowRig::findIn(m_rig->window->contentItem(), u"vpnPageState"_s);
    QVERIFY(pageState->property("spinning").toBool());
    QVERIFY(shown(u"connectArc"_s));
    QCOMPARE(text(u"vpnStatusBadgeText"_s), u"CONNECTING"_s);
    QCOMPARE(text(u"serverCardName"_s), u"Server 7"_s);
    QVERIFY(!shown(u"trafficCard"_s));

    // The arc turns by a transform: it is painted for its colour (and when the screen over it
    // slides away), not once per frame.
    auto *arc = qobject_cast<ConnectArc *>(item(u"connectArc"_s));
    QVERIFY(arc);
    QTRY_VERIFY(arc->paintCount() >= 1);
    QTRY_VERIFY(!item(u"pages"_s)->property("busy").toBool());
    // No repaint may come while it turns: a negative check, so short waits, the first for
    // the frame under way to end.
    QTest::qWait(50);
    const int painted = arc->paintCount();
    QTest::qWait(300);
    QCOMPARE(vpn().stage(), Stage::connecting);
    QCOMPARE(arc->paintCount(), painted);

    QTRY_COMPARE_WITH_TIMEOUT(m_rig->backend.heldAnswers(), 1, 10000);
    m_rig->holdDetails = false;
    m_rig->backend.releaseHeld();
    QTRY_COMPARE_WITH_TIMEOUT(vpn().stage(), Stage::connected, 10000);
    QVERIFY(!pageState->property("spinning").toBool());
    QVERIFY(!shown(u"connectArc"_s));
    QCOMPARE(arc->rotation(), 0.0);
    QVERIFY(shown(u"trafficCard"_s));
    QCOMPARE(text(u"trafficDuration"_s), vpn().duration());
    QCOMPARE(text(u"trafficDownLabel"_s), u"Download"_s);
    QCOMPARE(text(u"vpnStatusBadgeText"_s), u"CONNECTED"_s);
    QCOMPARE(text(u"connectCaption"_s), u"TAP TO\nDISCONNECT"_s);
    QCOMPARE(item(u"connectPower"_s)->property("filled").toBool(), true);
    QCOMPARE(WindowRig::argb(item(u"connectDisk"_s)->property("color")), 0xFFEFB323u);
    QCOMPARE(text(u"serverCardDetail"_s), u"UDP · 127.0.0.1"_s);
    QVERIFY(shown(u"serverCardFlag"_s));
    QCOMPARE(text(u"serverCardFlag"_s), server(7).flagEmoji());
    QCOMPARE(item(u"serverCardTrailing"_s)->property("name").toString(), u"swap_horiz"_s);
    // Breathing while connected.
    QTRY_VERIFY(item(u"connectButton"_s)->scale() < 0.99);
    QVERIFY(item(u"connectButton"_s)->scale() >= 0.95);
    QCOMPARE(top(), u"authGate"_s);
}

// The same path through the real server list: its tile, its catalogue from the backend.
void TestVpnPage::choosingARealTileConnects()
{
    QVERIFY(m_rig->signIn());
    QVERIFY(openWindow());
    m_rig->driver->connectBringsUp = true;
    click(u"connectButton"_s);
    QCOMPARE(top(), u"serverListScreen"_s);
    QTRY_VERIFY(shown(u"serverTile_9"_s));
    click(u"serverTile_9"_s);
    QTRY_COMPARE(depth(), 1);
    QCOMPARE(vpn().selectedServer()->id(), 9);
    QVERIFY(vpn().stage() == Stage::connecting || vpn().stage() == Stage::connected);
    QTRY_COMPARE(vpn().stage(), Stage::connected);
    QCOMPARE(text(u"serverCardName"_s), u"Server 9"_s);
}

void TestVpnPage::leavingTheListChangesNothing_data()
{
    QTest::addColumn<QString>("openedBy");
    QTest::newRow("connect button") << u"connectButton"_s;
    QTest::newRow("server card") << u"serverCard"_s;
}

void TestVpnPage::leavingTheListChangesNothing()
{
    QFETCH(QString, openedBy);

    QVERIFY(m_rig->signIn());
    QVERIFY(openWindow());
    click(openedBy);
    QCOMPARE(top(), u"serverListScreen"_s);
    click(u"serverListBack"_s);
    QTRY_COMPARE(depth(), 1);
    // Nothing may start: a negative check, so a short wait for what must not come.
    QTest::qWait(100);
    QCOMPARE(vpn().stage(), Stage::idle);
    QVERIFY(!vpn().selectedServer());
    QCOMPARE(detailRequests(), 0);
    QCOMPARE(m_rig->driver->count(u"connect"_s), 0);
    QCOMPARE(text(u"serverCardName"_s), u"Select Server"_s);
}

void TestVpnPage::tapWhileConnectingOrDisconnecting()
{
    QVERIFY(m_rig->signIn());
    QVERIFY(openWindow());

    // Connecting: a tap leaves the attempt alone.
    vpn().selectServer(server(7));
    // The server's details are held back: connecting until the test lets them go.
    m_rig->holdDetails = true;
    m_rig->driver->connectBringsUp = true;
    click(u"connectButton"_s);
    QCOMPARE(vpn().stage(), Stage::connecting);
    QTRY_COMPARE_WITH_TIMEOUT(m_rig->backend.heldAnswers(), 1, 10000);
    click(u"connectButton"_s);
    QCOMPARE(vpn().stage(), Stage::connecting);
    QCOMPARE(depth(), 1);
    m_rig->holdDetails = false;
    m_rig->backend.releaseHeld();
    QTRY_COMPARE_WITH_TIMEOUT(vpn().stage(), Stage::connected, 10000);
    QCOMPARE(detailRequests(), 1);
    QCOMPARE(m_rig->driver->count(u"disconnect"_s), 0);

    // Connected: a tap disconnects; while disconnecting another tap asks again.
    m_rig->driver->disconnectDelay = 500ms;
    click(u"connectButton"_s);
    QCOMPARE(vpn().stage(), Stage::disconnecting);
    QCOMPARE(m_rig->driver->count(u"disconnect"_s), 1);
    // The arc shows but stands still.
    QVERIFY(shown(u"connectArc"_s));
    QVERIFY(!WindowRig::findIn(m_rig->window->contentItem(), u"vpnPageState"_s)
                 ->property("spinning")
                 .toBool());
    QCOMPARE(item(u"connectArc"_s)->rotation(), 0.0);
    QCOMPARE(text(u"vpnStatusBadgeText"_s), u"DISCONNECTING"_s);
    QVERIFY(!shown(u"trafficCard"_s));
    click(u"connectButton"_s);
    // Removals run one at a time: the second starts once the first has finished.
    QTRY_COMPARE(m_rig->driver->count(u"disconnect"_s), 2);
    QTRY_COMPARE(vpn().stage(), Stage::idle);
    QCOMPARE(depth(), 1);
}

// While connected the button breathes between 95 % and 100 % of its size, two seconds each
// way, in steps a few times a second rather than once per frame; nothing else may keep the
// window drawing. Not connected, it stands still at full size.
void TestVpnPage::breathingStepsAFewTimesASecond()
{
    QVERIFY(m_rig->signIn());
    QVERIFY(openWindow());
    QQuickItem *button = item(u"connectButton"_s);
    QVERIFY(button);
    QVERIFY(m_rig->connectUp(7));

    qreal low = 1;
    qreal high = 0;
    int steps = 0;
    QSignalSpy frames(m_rig->window, &QQuickWindow::frameSwapped);
    QElapsedTimer clock;
    clock.start();
    const auto watch = connect(button, &QQuickItem::scaleChanged, this, [&] {
        low = std::min(low, button->scale());
        high = std::max(high, button->scale());
        ++steps;
    });
    // One whole breath (4 s) reaches both ends; late steps may miss an end by a little.
    QTRY_VERIFY_WITH_TIMEOUT(low <= 0.9525 && high >= 0.9975, 30000);
    disconnect(watch);
    const qreal seconds = qreal(clock.elapsed()) / 1000;
    QVERIFY2(low >= 0.95 && high <= 1.0, qPrintable(u"%1 .. %2"_s.arg(low).arg(high)));
    // Late ticks only make fewer steps; one per frame (60 a second) is far above the bound.
    const QString rate =
        u"%1 scale changes and %2 frames in %3 s"_s.arg(steps).arg(frames.count()).arg(seconds);
    QVERIFY2(steps >= 8, qPrintable(rate));
    QVERIFY2(steps <= 15 * seconds + 2, qPrintable(rate));
    // The once-a-second traffic figures add a frame each.
    QVERIFY2(frames.count() <= 17 * seconds + 4, qPrintable(rate));

    QVERIFY(runTask(vpn().disconnect()).succeeded());
    QCOMPARE(vpn().stage(), Stage::idle);
    QCOMPARE(button->scale(), 1.0);
    QSignalSpy still(button, &QQuickItem::scaleChanged);
    // Nothing may move: a negative check, so a short wait.
    QTest::qWait(300);
    QCOMPARE(still.count(), 0);
    QCOMPARE(button->scale(), 1.0);
}

void TestVpnPage::serverCardSelectsOrSwitches_data()
{
    QTest::addColumn<Stage>("stage");
    QTest::addColumn<bool>("switches");

    QTest::newRow("idle") << Stage::idle << false;
    QTest::newRow("error") << Stage::error << false;
    QTest::newRow("connected") << Stage::connected << true;
    QTest::newRow("connecting") << Stage::connecting << true;
}

void TestVpnPage::serverCardSelectsOrSwitches()
{
    QFETCH(Stage, stage);
    QFETCH(bool, switches);

    QVERIFY(m_rig->signIn());
    QVERIFY(openWindow());
    ScriptedTunnelDriver &driver = *m_rig->driver;
    switch (stage) {
    case Stage::error:
        driver.connectError = u"The tunnel service did not start"_s;
        runTask(vpn().connectToServer(server(7), &m_rig->settings()));
        driver.connectError.reset();
        break;
    case Stage::connected:
        QVERIFY(m_rig->connectUp(7));
        break;
    case Stage::connecting:
        // Held back: connecting while the list opens, loads and closes.
        m_rig->holdDetails = true;
        vpn().requestConnect(server(7), &m_rig->settings());
        QTRY_COMPARE_WITH_TIMEOUT(m_rig->backend.heldAnswers(), 1, 10000);
        QCOMPARE(detailRequests(), 1);
        break;
    default:
        break;
    }
    QCOMPARE(vpn().stage(), stage);
    const int connects = driver.count(u"connect"_s);

    driver.connectBringsUp = true;
    m_rig->holdDetails = false;
    click(u"serverCard"_s);
    chooseInList(server(9));

    if (switches) {
        QTRY_COMPARE_WITH_TIMEOUT(vpn().stage(), Stage::connected, 10000);
        // The superseded connect's details come now; it stops without touching anything.
        m_rig->backend.releaseHeld();
        QCOMPARE(vpn().selectedServer()->id(), 9);
        QCOMPARE(driver.count(u"disconnect"_s), 1);
        QCOMPARE(driver.count(u"connect"_s), connects + 1);
    } else {
        // No connect may start: a negative check, so a short wait for one that must not come.
        QTest::qWait(100);
        QCOMPARE(vpn().stage(), stage);
        QCOMPARE(vpn().selectedServer()->id(), 9);
        QCOMPARE(driver.count(u"connect"_s), connects);
    }
    QCOMPARE(text(u"serverCardName"_s), u"Server 9"_s);
}

void TestVpnPage::spentFreeAccountGoesToPlans_data()
{
    QTest::addColumn<bool>("premium");
    QTest::addColumn<qint64>("used");
    QTest::addColumn<bool>("selected");
    QTest::addColumn<QString>("opens"); // the screen pushed, or "" for a connect

    QTest::newRow("free, spent, none selected") << false << Limit << false << u"paywallScreen"_s;
    QTest::newRow("free, spent, selected") << false << Limit << true << u"paywallScreen"_s;
    QTest::newRow("free, data left") << false << Limit - 1 << false << u"serverListScreen"_s;
    QTest::newRow("premium over the limit, none selected")
        << true << 3 * Limit << false << u"serverListScreen"_s;
    QTest::newRow("premium over the limit, selected") << true << 3 * Limit << true << QString();
}

void TestVpnPage::spentFreeAccountGoesToPlans()
{
    QFETCH(bool, premium);
    QFETCH(qint64, used);
    QFETCH(bool, selected);
    QFETCH(QString, opens);

    QVERIFY(m_rig->signIn(u"ana@example.com"_s, u"Ana"_s, premium, used));
    QVERIFY(openWindow());
    if (selected)
        vpn().selectServer(server(7));
    m_rig->driver->connectBringsUp = true;
    click(u"connectButton"_s);

    if (opens.isEmpty()) {
        QCOMPARE(depth(), 1);
        QTRY_COMPARE(vpn().stage(), Stage::connected);
        return;
    }
    QCOMPARE(top(), opens);
    // No connect may start: a negative check, so a short wait for one that must not come.
    QTest::qWait(50);
    QCOMPARE(vpn().stage(), Stage::idle);
    QCOMPARE(detailRequests(), 0);
    if (opens == u"paywallScreen"_s) {
        click(u"paywallClose"_s);
        QTRY_COMPARE(depth(), 1);
        QCOMPARE(vpn().stage(), Stage::idle);
    }
}

void TestVpnPage::errorBanner()
{
    QVERIFY(m_rig->signIn());
    QVERIFY(openWindow());
    const QString failure = u"The tunnel service did not start"_s;
    m_rig->driver->connectError = failure;
    vpn().selectServer(server(7));
    click(u"connectButton"_s);
    QTRY_COMPARE(vpn().stage(), Stage::error);

    QVERIFY(shown(u"errorBanner"_s));
    QCOMPARE(text(u"errorBannerText"_s), vpn().errorMessage());
    QVERIFY(text(u"errorBannerText"_s).contains(failure));
    QCOMPARE(text(u"vpnStatusBadgeText"_s), u"ERROR"_s);
    QCOMPARE(WindowRig::argb(item(u"vpnStatusBadgeText"_s)->property("color")), 0xFFFF4444u);
    QCOMPARE(WindowRig::argb(item(u"connectDisk"_s)->property("color")), 0xFFFF4444u);
    QVERIFY(!shown(u"trafficCard"_s));
    QVERIFY(!shown(u"connectArc"_s));

    click(u"errorBannerClose"_s);
    QCOMPARE(vpn().stage(), Stage::idle);
    QVERIFY(vpn().errorMessage().isEmpty());
    QVERIFY(!shown(u"errorBanner"_s));
    QCOMPARE(text(u"vpnStatusBadgeText"_s), u"DISCONNECTED"_s);
    QCOMPARE(WindowRig::argb(item(u"vpnStatusBadgeText"_s)->property("color")),
             qRgba(255, 255, 255, 97));
    QCOMPARE(WindowRig::argb(item(u"connectDisk"_s)->property("color")), 0xFF2196F3u);

    // A refusal without a change of stage: the banner shows, badge and button keep their look.
    m_rig->driver->connectError.reset();
    vpn().selectServer(server(7, VpnServer::FullUserCount));
    click(u"connectButton"_s);
    QTRY_VERIFY(shown(u"errorBanner"_s));
    QCOMPARE(vpn().stage(), Stage::idle);
    QCOMPARE(text(u"errorBannerText"_s), vpn().errorMessage());
    QCOMPARE(text(u"vpnStatusBadgeText"_s), u"DISCONNECTED"_s);
    QCOMPARE(WindowRig::argb(item(u"connectDisk"_s)->property("color")), 0xFF2196F3u);
    QVERIFY(!WindowRig::findIn(m_rig->window->contentItem(), u"vpnPageState"_s)
                 ->property("spinning")
                 .toBool());
    click(u"errorBannerClose"_s);
    QVERIFY(!shown(u"errorBanner"_s));
}

void TestVpnPage::autoConnectOnReturnToThePage()
{
    QVERIFY(m_rig->signIn());
    QVERIFY(openWindow());
    QCOMPARE(vpn().stage(), Stage::idle);

    runTask(m_rig->settings().setAutoConnect(true));
    runTask(m_rig->settings().setAutoConnectServer(7, u"Server 7"_s));
    m_rig->driver->connectBringsUp = true;
    setSection(WindowsShellState::Section::Settings);
    QTRY_COMPARE(page(), u"windowsSettingsPage"_s);
    // No connect may start: a negative check, so a short wait for one that must not come.
    QTest::qWait(100);
    QCOMPARE(vpn().stage(), Stage::idle); // only the VPN page starts it

    setSection(WindowsShellState::Section::Vpn);
    QTRY_COMPARE(page(), u"windowsVpnPage"_s);
    QTRY_COMPARE(vpn().stage(), Stage::connected);
    QCOMPARE(vpn().selectedServer()->id(), 7);
    QVERIFY(shown(u"trafficCard"_s));

    // Back again while connected: the automatic connect does nothing more.
    setSection(WindowsShellState::Section::Account);
    setSection(WindowsShellState::Section::Vpn);
    // No second connect may start: a negative check, so a short wait.
    QTest::qWait(150);
    QCOMPARE(vpn().stage(), Stage::connected);
    QCOMPARE(m_rig->driver->count(u"connect"_s), 1);
}

void TestVpnPage::pageGoneBeforeItsFirstFrameStartsNothing()
{
    QVERIFY(m_rig->signIn());
    QVERIFY(openWindow());
    setSection(WindowsShellState::Section::Settings);
    QTRY_COMPARE(page(), u"windowsSettingsPage"_s);

    runTask(m_rig->settings().setAutoConnect(true));
    runTask(m_rig->settings().setAutoConnectServer(7, u"Server 7"_s));
    m_rig->driver->connectBringsUp = true;
    m_rig->backend.clearRequests();
    // A VPN page made and dropped again before a frame could be drawn.
    setSection(WindowsShellState::Section::Vpn);
    QCOMPARE(page(), u"windowsVpnPage"_s);
    setSection(WindowsShellState::Section::Account);
    QTRY_COMPARE(page(), u"windowsAccountPage"_s);
    // Nothing may start: a negative check, so a short wait for what must not come.
    QTest::qWait(200);
    QCOMPARE(vpn().stage(), Stage::idle);
    QVERIFY(m_rig->backend.requestsTo("GET", Servers).isEmpty());
}

void TestVpnPage::languageSwitchRelabelsAtOnce()
{
    QVERIFY(m_rig->signIn());
    QVERIFY(openWindow());
    runTask(m_rig->settings().setLanguage(u"es"_s));
    QCOMPARE(text(u"vpnStatusBadgeText"_s), u"DESCONECTADO"_s);
    QCOMPARE(text(u"connectCaption"_s), u"TOCA PARA\nCONECTAR"_s);
    QCOMPARE(text(u"serverCardName"_s), u"Seleccionar servidor"_s);
    QCOMPARE(text(u"serverCardDetail"_s), u"Toca para elegir un servidor"_s);

    QVERIFY(m_rig->connectUp(7));
    QCOMPARE(text(u"vpnStatusBadgeText"_s), u"CONECTADO"_s);
    QCOMPARE(text(u"connectCaption"_s), u"TOCA PARA\nDESCONECTAR"_s);
    QCOMPARE(text(u"trafficDownLabel"_s), u"Descarga"_s);
    QCOMPARE(text(u"trafficDurationLabel"_s), u"Duración"_s);
    QCOMPARE(text(u"trafficUpLabel"_s), u"Subida"_s);

    runTask(m_rig->settings().setLanguage(u"en"_s));
    QCOMPARE(text(u"vpnStatusBadgeText"_s), u"CONNECTED"_s);
    QCOMPARE(text(u"trafficUpLabel"_s), u"Upload"_s);
}

void TestVpnPage::plansScreen()
{
    UrlCatcher catcher;
    QDesktopServices::setUrlHandler(u"https"_s, &catcher, "open");
    QDesktopServices::setUrlHandler(u"http"_s, &catcher, "open");
    const auto unset = qScopeGuard([] {
        QDesktopServices::unsetUrlHandler(u"https"_s);
        QDesktopServices::unsetUrlHandler(u"http"_s);
    });

    QVERIFY(m_rig->signIn(u"ana@example.com"_s, u"Ana"_s, false, Limit));
    QVERIFY(openWindow());
    click(u"connectButton"_s);
    QCOMPARE(top(), u"paywallScreen"_s);

    QCOMPARE(text(u"paywallTitle"_s), u"Velmora VPN Premium"_s);
    QCOMPARE(text(u"paywallSubtitle"_s), u"Browse without limits"_s);
    QCOMPARE(text(u"planCardYearlyTitle"_s), u"Yearly"_s);
    QCOMPARE(text(u"planCardYearlyPrice"_s), u"€2,46"_s);
    QCOMPARE(text(u"planCardYearlySuffix"_s), u"/mo"_s);
    QCOMPARE(text(u"planCardYearlyDetail"_s), u"€29,50/yr · was €35,40"_s);
    QVERIFY(shown(u"planCardYearlyBadge"_s));
    QCOMPARE(text(u"planCardMonthlyPrice"_s), u"€2,95"_s);
    QCOMPARE(text(u"planCardMonthlyDetail"_s), u"No annual commitment"_s);
    QVERIFY(!shown(u"planCardMonthlyBadge"_s));
    // The yearly card is the highlighted one, in gold.
    QCOMPARE(WindowRig::argb(item(u"planCardYearlyTitle"_s)->property("color")), 0xFFFFD700u);
    QCOMPARE(WindowRig::argb(item(u"planCardMonthlyTitle"_s)->property("color")), 0xFFFFFFFFu);
    QCOMPARE(text(u"featureKillSwitchText"_s), u"Kill Switch"_s);
    QCOMPARE(text(u"featureUnlimitedDataText"_s), u"Unlimited data"_s);
    // Each feature's icon sits on its own text's line, in the list's order.
    qreal lastLine = -1;
    for (const QString &feature :
         {u"featureUnlimitedData"_s, u"featureNoAds"_s, u"featureAllServers"_s,
          u"featureKillSwitch"_s, u"featureAutoReconnect"_s, u"featurePrioritySupport"_s}) {
        QQuickItem *icon = item(feature + u"Icon"_s);
        QQuickItem *label = item(feature + u"Text"_s);
        QVERIFY2(icon && label, qPrintable(feature));
        const qreal iconLine = icon->mapToScene(QPointF(0, icon->height() / 2)).y();
        const qreal textLine = label->mapToScene(QPointF(0, label->height() / 2)).y();
        QVERIFY2(std::abs(iconLine - textLine) < 4, qPrintable(feature));
        QVERIFY2(textLine > lastLine, qPrintable(feature));
        lastLine = textLine;
    }
    QCOMPARE(text(u"paywallManage"_s), u"Manage your subscription at the website."_s);

    // Spanish at once; the title, prices and "Kill Switch" stay.
    runTask(m_rig->settings().setLanguage(u"es"_s));
    QCOMPARE(text(u"planCardYearlyDetail"_s), u"€29,50/año · antes €35,40"_s);
    QCOMPARE(text(u"planCardMonthlySuffix"_s), u"/mes"_s);
    QCOMPARE(text(u"planCardYearlyTitle"_s), u"Anual"_s);
    QCOMPARE(text(u"paywallTitle"_s), u"Velmora VPN Premium"_s);
    QCOMPARE(text(u"planCardYearlyPrice"_s), u"€2,46"_s);
    QCOMPARE(text(u"featureKillSwitchText"_s), u"Kill Switch"_s);
    QCOMPARE(text(u"paywallSubscribeLabel"_s), u"Suscribirse en la web"_s);

    // The cards take no tap; the subscribe button opens the website and the screen stays.
    click(u"planCardYearly"_s);
    click(u"planCardMonthly"_s);
    QVERIFY(catcher.opened.isEmpty());
    QCOMPARE(top(), u"paywallScreen"_s);
    click(u"paywallSubscribe"_s);
    QCOMPARE(catcher.opened, QList<QUrl>{m_rig->app->subscribeUrl()});
    QVERIFY(m_rig->app->subscribeUrl().path().endsWith(u"/subscribe.html"_s));
    QCOMPARE(top(), u"paywallScreen"_s);

    click(u"paywallClose"_s);
    QTRY_COMPARE(depth(), 1);
    QCOMPARE(vpn().stage(), Stage::idle);
}

// Screens pushed over the main window belong to it: a sign-out (here from outside the
// window, as the tray does it) takes them away with it, and the sign-in screen shows.
void TestVpnPage::signOutDropsPushedScreens()
{
    QVERIFY(m_rig->signIn());
    QVERIFY(openWindow());
    click(u"serverCard"_s);
    QCOMPARE(top(), u"serverListScreen"_s);

    runTask(m_rig->auth().logout());
    QTRY_COMPARE(depth(), 1);
    QTRY_VERIFY(shown(u"loginScreen"_s));
}

QTEST_MAIN(TestVpnPage)
#include "tst_vpn_page.moc"
