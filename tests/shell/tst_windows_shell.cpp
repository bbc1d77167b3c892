/*
 * Works the main window as a user would: a test signs in on its WindowRig, opens the shell, clicks
 * items found by name and compares texts, colours and the page shown. Tunnel behaviour is scripted
 * on the rig's driver and backend answers can be held back, so that passing stages stand still
 * long enough to be checked. The tests that need a window call openWindow() after signing in and
 * script a running tunnel only after that. Two checks use a bare state object next to the window
 * or in place of it.
 */
#include "screens/account_page_state.h"
#include "screens/windows_shell_state.h"
#include "support/window_rig.h"

#include <QDesktopServices>
#include <QQmlComponent>
#include <QQmlEngine>
#include <QQuickItem>
#include <QQuickStyle>
#include <QQuickWindow>
#include <QtQml/QQmlExtensionPlugin>

// A statically linked QML plugin is kept by the linker only if something refers to it; this macro
// is that reference.
Q_IMPORT_QML_PLUGIN(VelmoraPlugin)

using namespace Qt::StringLiterals;

namespace {

// Records the addresses the shell asks the desktop to open, instead of a browser.
class UrlCatcher final : public QObject {
    Q_OBJECT

public:
    // Holds the addresses in call order with repeats kept, so comparing it with a one-entry list
    // also proves that nothing was opened twice.
    QList<QUrl> opened;

public slots:
    // Has to stay a slot under this name: QDesktopServices calls it by the text "open" given to
    // setUrlHandler().
    void open(const QUrl &url) { opened << url; }
};

} // namespace

// The real main window shell and account page, offscreen, on the client's real state objects
// (HTTPS backend on loopback, scripted tunnel).
class TestWindowsShell final : public QObject {
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanup();
    void navigation();
    void newSignInStartsOnVpn();
    void statusPill_data();
    void statusPill();
    void languageSwitchRelabelsAtOnce();
    void accountPage_data();
    void accountPage();
    void goPremiumOpensSubscriptionPage();
    void signOut_data();
    void signOut();
    void signOutCanBeAwaited();

private:
    // Reports failure as a result, for callers to wrap in QVERIFY: a QVERIFY failing in here would
    // leave only the helper, and the test would carry on without a window.
    bool openWindow();
    QQuickItem *item(const QString &name) const;
    QString text(const QString &name) const;
    QString page() const;
    void click(const QString &name);

    // Lives for one test function or one data row, since init() and cleanup() run around each row.
    std::unique_ptr<WindowRig> m_rig;
};

void TestWindowsShell::initTestCase()
{
    // The Quick Controls style cannot be changed once its QML types are loaded, so it is chosen
    // once, ahead of the first window.
    QQuickStyle::setStyle(u"Material"_s);
}

void TestWindowsShell::init()
{
    m_rig = std::make_unique<WindowRig>();
}

void TestWindowsShell::cleanup()
{
    // Not left to the next init(): there the new rig is built before the assignment destroys the
    // old one, so two rigs would exist at once.
    m_rig.reset();
}

// True once the shell is open and the driver has recorded a first "getState" call. Each poll tests
// the driver pointer first, so a driver not made yet counts as not ready. With no such call in 10
// s the result is false.
bool TestWindowsShell::openWindow()
{
    if (!m_rig->openShell())
        return false;
    // The VPN page asks for the tunnel's state once its first frame is drawn: a tunnel the
    // test scripts as up after that is not taken for one left up by an earlier run.
    return QTest::qWaitFor(
        [this] { return m_rig->driver && m_rig->driver->count(u"getState"_s) > 0; }, 10000);
}

QQuickItem *TestWindowsShell::item(const QString &name) const
{
    return m_rig->item(name);
}

QString TestWindowsShell::text(const QString &name) const
{
    return m_rig->text(name);
}

QString TestWindowsShell::page() const
{
    return m_rig->page();
}

void TestWindowsShell::click(const QString &name)
{
    m_rig->click(name);
}

void TestWindowsShell::navigation()
{
    QVERIFY(m_rig->signIn());
    QVERIFY(openWindow());
    QCOMPARE(page(), u"windowsVpnPage"_s);
    QVERIFY(m_rig->context->hasVpn()); // the shell made the controller

    // The colour of the current section's label. QColor::rgba() includes alpha, so these
    // comparisons check the opacity too.
    const QColor accent(0xEF, 0xB3, 0x23);
    QCOMPARE(WindowRig::argb(item(u"navVpnLabel"_s)->property("color")), accent.rgba());

    click(u"navServers"_s);
    QCOMPARE(page(), u"windowsServersPage"_s);
    QCOMPARE(WindowRig::argb(item(u"navServersLabel"_s)->property("color")), accent.rgba());
    // White at alpha 179 of 255, about 70 %: the label left behind has to give up the accent.
    QCOMPARE(WindowRig::argb(item(u"navVpnLabel"_s)->property("color")), qRgba(255, 255, 255, 179));

    // Choosing a server brings the user back to the VPN home page.
    QQuickItem *servers = item(u"windowsServersPage"_s);
    // Calls the page's member by name, so no server list has to be filled and clicked.
    // invokeMethod() returns false if there is no such member, which fails the test here and not
    // at the page check below.
    QVERIFY(QMetaObject::invokeMethod(servers, "serverChosen"));
    QCOMPARE(page(), u"windowsVpnPage"_s);

    click(u"navSettings"_s);
    QCOMPARE(page(), u"windowsSettingsPage"_s);
    click(u"navAccount"_s);
    QCOMPARE(page(), u"windowsAccountPage"_s);
    // The section already shown: the same page object stays.
    QQuickItem *account = item(u"windowsAccountPage"_s);
    click(u"navAccount"_s);
    QCOMPARE(item(u"windowsAccountPage"_s), account);

    // The sidebar's bottom: the pill and the signed-in user's e-mail.
    QCOMPARE(text(u"userEmail"_s), u"ana@example.com"_s);
    // signIn() without further arguments gives a free account, so the crown stays hidden;
    // accountPage() covers premium.
    QVERIFY(!item(u"userCrown"_s)->isVisible());
    QCOMPARE(text(u"brandName"_s), u"Velmora VPN"_s);
}

void TestWindowsShell::newSignInStartsOnVpn()
{
    QVERIFY(m_rig->signIn());
    QVERIFY(openWindow());
    // Leaves the VPN page first; otherwise finding it after the second sign-in would prove
    // nothing.
    click(u"navAccount"_s);
    QCOMPARE(page(), u"windowsAccountPage"_s);

    runTask(m_rig->auth().logout());
    // Signing out takes the whole shell away, and the next sign-in brings a new one.
    QTRY_COMPARE(page(), u"<no shell>"_s);
    QVERIFY(m_rig->signIn(u"bea@example.com"_s, u"Bea"_s));
    QTRY_COMPARE(page(), u"windowsVpnPage"_s);
    QCOMPARE(text(u"userEmail"_s), u"bea@example.com"_s);

    // A shell state that outlives a sign-out goes back to VPN at the next sign-in too.
    WindowsShellState state;
    state.setAuth(&m_rig->auth());
    state.setSection(WindowsShellState::Section::Settings);
    runTask(m_rig->auth().logout());
    // The sign-out by itself leaves the section alone. The return to VPN belongs to the next
    // sign-in and is done by the time signIn() returns, hence the plain comparison below.
    QCOMPARE(state.section(), WindowsShellState::Section::Settings);
    QVERIFY(m_rig->signIn());
    QCOMPARE(state.section(), WindowsShellState::Section::Vpn);
}

void TestWindowsShell::statusPill_data()
{
    QTest::addColumn<QString>("language");
    QTest::addColumn<QStringList>("texts"); // idle, connecting, connected, disconnecting, error

    QTest::newRow("en") << u"en"_s
                        << QStringList{u"DISCONNECTED"_s, u"CONNECTING"_s, u"CONNECTED"_s,
                                       u"DISCONNECTING"_s, u"ERROR"_s};
    QTest::newRow("es") << u"es"_s
                        << QStringList{u"DESCONECTADO"_s, u"CONECTANDO"_s, u"CONECTADO"_s,
                                       u"DESCONECTANDO"_s, u"ERROR"_s};
}

// Takes one window through idle, connecting, connected, disconnecting, back to idle and into
// error. Each step starts from the stage the step before left, so they cannot be reordered freely.
void TestWindowsShell::statusPill()
{
    QFETCH(QString, language);
    QFETCH(QStringList, texts);

    // Set before the window opens; changing the language of an open window is checked in
    // languageSwitchRelabelsAtOnce().
    runTask(m_rig->settings().setLanguage(language));
    QVERIFY(m_rig->signIn());
    QVERIFY(openWindow());
    VpnProvider &vpn = m_rig->vpn();
    QQuickItem *pill = item(u"statusPill"_s);
    QVERIFY(pill);

    const QColor accent(0xEF, 0xB3, 0x23);
    // A failed QCOMPARE returns from this lambda only, by default: the test is marked as failed
    // but its later steps still run.
    const auto expectPill = [&](Stage stage, const QString &expected, const QColor &colour) {
        QCOMPARE(vpn.stage(), stage);
        QCOMPARE(text(u"statusPillText"_s), expected);
        QCOMPARE(WindowRig::argb(item(u"statusPillText"_s)->property("color")), colour.rgba());
        // The fill and the border repeat the text's colour at fixed opacities: alpha 31 is about
        // 12 % of 255, alpha 77 about 30 %.
        QCOMPARE(WindowRig::argb(pill->property("color")),
                 qRgba(colour.red(), colour.green(), colour.blue(), 31));
        // The border is an object of its own behind the property, so its colour takes a second
        // read.
        QCOMPARE(WindowRig::argb(pill->property("border").value<QObject *>()->property("color")),
                 qRgba(colour.red(), colour.green(), colour.blue(), 77));
    };

    // Idle text is white at alpha 97. Only red, green and blue go into the fill and border, so the
    // fill is expected at alpha 31 here too, not at 31 scaled by 97.
    expectPill(Stage::idle, texts[0], QColor(255, 255, 255, 97));

    // The server's details are held back: connecting until the test lets them go.
    m_rig->holdDetails = true;
    m_rig->driver->stateScript = {TunnelDriver::State::connected};
    m_rig->driver->state = TunnelDriver::State::connected;
    // Not awaited: the connect cannot end while the details are held, and the test itself has to
    // release them. The stage is already connecting when the call returns.
    vpn.connectToServer(server(7), &m_rig->settings());
    expectPill(Stage::connecting, texts[1], accent);
    // The request has to be at the backend before releaseHeld(), or there would be nothing to
    // release.
    QTRY_COMPARE_WITH_TIMEOUT(m_rig->backend.heldAnswers(), 1, 10000);
    // Cleared before the release, so that a later details request is not held as well.
    m_rig->holdDetails = false;
    m_rig->backend.releaseHeld();
    QTRY_COMPARE_WITH_TIMEOUT(vpn.stage(), Stage::connected, 10000);
    expectPill(Stage::connected, texts[2], QColor(0x4C, 0xAF, 0x50));

    // Keeps the disconnecting stage in place for 300 ms, long enough to be read right after
    // disconnect().
    m_rig->driver->disconnectDelay = 300ms;
    vpn.disconnect();
    expectPill(Stage::disconnecting, texts[3], accent);
    QTRY_COMPARE_WITH_TIMEOUT(vpn.stage(), Stage::idle, 10000);

    m_rig->driver->connectError = u"Tunnel refused"_s;
    // This connect can be awaited in full: error is where a refused connect comes to rest.
    runTask(vpn.connectToServer(server(7), &m_rig->settings()));
    expectPill(Stage::error, texts[4], QColor(0xFF, 0x44, 0x44));
}

void TestWindowsShell::languageSwitchRelabelsAtOnce()
{
    QVERIFY(m_rig->signIn());
    QVERIFY(openWindow());
    click(u"navAccount"_s);
    QCOMPARE(text(u"navServersLabel"_s), u"Select Server"_s);

    // The labels change as the settings notify, without waiting for anything else.
    runTask(m_rig->settings().setLanguage(u"es"_s));
    QCOMPARE(text(u"navVpnLabel"_s), u"VPN"_s);
    QCOMPARE(text(u"navServersLabel"_s), u"Seleccionar servidor"_s);
    QCOMPARE(text(u"navSettingsLabel"_s), u"Ajustes"_s);
    QCOMPARE(text(u"navAccountLabel"_s), u"Cuenta"_s);
    QCOMPARE(text(u"statusPillText"_s), u"DESCONECTADO"_s);
    QCOMPARE(text(u"accountTitle"_s), u"Cuenta"_s);
    QCOMPARE(text(u"signOutLabel"_s), u"Cerrar sesión"_s);
    // The brand name and "VPN" read the same in both languages, so these two comparisons show only
    // that the texts survive the switch.
    QCOMPARE(text(u"brandName"_s), u"Velmora VPN"_s);
    QCOMPARE(page(), u"windowsAccountPage"_s); // the section stays

    // Switching back shows that the labels follow a second change and not just the first.
    runTask(m_rig->settings().setLanguage(u"en"_s));
    QCOMPARE(text(u"navAccountLabel"_s), u"Account"_s);
    QCOMPARE(text(u"signOutLabel"_s), u"Sign Out"_s);
}

void TestWindowsShell::accountPage_data()
{
    QTest::addColumn<QString>("language");
    QTest::addColumn<QString>("name");
    QTest::addColumn<bool>("premium");
    QTest::addColumn<QString>("premiumWords"); // heading and button (free), badge (premium)

    QTest::newRow("free, en") << u"en"_s << u"Ana Ruiz"_s << false << u"Go Premium"_s;
    QTest::newRow("free, es") << u"es"_s << u"Ana Ruiz"_s << false << u"Hacerse Premium"_s;
    // An empty name is shown as it is. The "User" title is for having no user at all, as the last
    // check of accountPage() shows.
    QTest::newRow("free, empty name") << u"en"_s << QString() << false << u"Go Premium"_s;
    QTest::newRow("premium, en") << u"en"_s << u"Ana Ruiz"_s << true << u"Active ✓"_s;
    QTest::newRow("premium, es") << u"es"_s << u"Ana Ruiz"_s << true << u"Activo ✓"_s;
}

void TestWindowsShell::accountPage()
{
    QFETCH(QString, language);
    QFETCH(QString, name);
    QFETCH(bool, premium);
    QFETCH(QString, premiumWords);

    runTask(m_rig->settings().setLanguage(language));
    QVERIFY(m_rig->signIn(u"ana@example.com"_s, name, premium));
    QVERIFY(openWindow());
    click(u"navAccount"_s);

    QCOMPARE(text(u"profileName"_s), name);
    QCOMPARE(text(u"profileEmail"_s), u"ana@example.com"_s);
    // Exactly one of the two plan cards is visible, and the sidebar's crown goes with the premium
    // one.
    QCOMPARE(item(u"premiumPlanCard"_s)->isVisible(), premium);
    QCOMPARE(item(u"freePlanCard"_s)->isVisible(), !premium);
    QCOMPARE(item(u"userCrown"_s)->isVisible(), premium);
    if (premium) {
        QCOMPARE(text(u"activeBadge"_s), premiumWords);
        QCOMPARE(text(u"premiumSubtitle"_s),
                 language == u"es"_s ? u"Datos ilimitados"_s : u"Unlimited data"_s);
    } else {
        QCOMPARE(text(u"goPremiumHeading"_s), premiumWords);
        QCOMPARE(text(u"goPremiumLabel"_s), premiumWords);
    }

    // Nobody signed in: the fixed title and no e-mail.
    QCOMPARE(AccountPageState::profileTitle(std::nullopt), u"User"_s);
}

void TestWindowsShell::goPremiumOpensSubscriptionPage()
{
    UrlCatcher catcher;
    // Both schemes lead to the catcher, so the address is recorded whichever of them it uses.
    QDesktopServices::setUrlHandler(u"https"_s, &catcher, "open");
    QDesktopServices::setUrlHandler(u"http"_s, &catcher, "open");

    QVERIFY(m_rig->signIn());
    QVERIFY(openWindow());
    click(u"navAccount"_s);
    click(u"goPremiumButton"_s);
    QCOMPARE(catcher.opened, QList<QUrl>{m_rig->app->subscribeUrl()});
    // The comparison above takes its expected value from the app itself and would pass with a
    // wrong address too; this pins the end of the path.
    QVERIFY(m_rig->app->subscribeUrl().path().endsWith(u"/subscribe.html"_s));
    // Opening the outside page neither leaves the account page nor ends the session.
    QCOMPARE(page(), u"windowsAccountPage"_s);
    QVERIFY(m_rig->auth().hasUser());

    // URL handlers apply to the whole process and would otherwise stay in force for later tests.
    QDesktopServices::unsetUrlHandler(u"https"_s);
    QDesktopServices::unsetUrlHandler(u"http"_s);
}

void TestWindowsShell::signOut_data()
{
    QTest::addColumn<QString>("stage");
    // Driver "disconnect" calls counted when the logout request arrives. The same number is
    // expected at the end, so no disconnect may come after the logout either.
    QTest::addColumn<int>("disconnectsBeforeLogout");

    QTest::newRow("connected: tunnel removed first") << u"connected"_s << 1;
    QTest::newRow("idle: tunnel untouched") << u"idle"_s << 0;
    QTest::newRow("connecting: tunnel untouched") << u"connecting"_s << 0;
}

void TestWindowsShell::signOut()
{
    QFETCH(QString, stage);
    QFETCH(int, disconnectsBeforeLogout);

    QVERIFY(m_rig->signIn());
    QVERIFY(openWindow());
    if (stage == u"connected"_s) {
        QVERIFY(m_rig->connectUp());
        // Removing the tunnel takes a while; sign-out must wait for it.
        m_rig->driver->disconnectDelay = 200ms;
    } else if (stage == u"connecting"_s) {
        // The server's details are held back: connecting until the test lets them go.
        m_rig->holdDetails = true;
        m_rig->driver->stateScript = {TunnelDriver::State::connected};
        m_rig->driver->state = TunnelDriver::State::connected;
        m_rig->vpn().connectToServer(server(7), &m_rig->settings());
        QCOMPARE(m_rig->vpn().stage(), Stage::connecting);
        // Signs out only once the details request has arrived, so the connect is certainly under
        // way.
        QTRY_COMPARE_WITH_TIMEOUT(m_rig->backend.heldAnswers(), 1, 10000);
    }

    // Neither start value is a possible result: if no logout request came, -1 would fail against
    // the expected 0 or 1.
    int disconnectsAtLogout = -1;
    std::optional<Stage> stageAtLogout;
    // Count and stage are noted as the request arrives, because afterwards the order of disconnect
    // and logout could no longer be told.
    m_rig->backend.setHandler("POST", u"/auth/logout.php"_s, [&](const RecordedRequest &) {
        disconnectsAtLogout = m_rig->driver->count(u"disconnect"_s);
        stageAtLogout = m_rig->vpn().stage();
        return TestReply::json(R"({"success":true})");
    });

    click(u"navAccount"_s);
    click(u"signOutRow"_s);
    // The click only starts the sign-out, so its effects are waited for.
    QTRY_VERIFY(!m_rig->auth().hasUser());
    QTRY_COMPARE(page(), u"<no shell>"_s);
    QCOMPARE(disconnectsAtLogout, disconnectsBeforeLogout);
    // Idle and not disconnecting: the removal, 200 ms long here, was over before the logout was
    // sent.
    if (stage == u"connected"_s)
        QCOMPARE(stageAtLogout, std::optional<Stage>(Stage::idle));
    if (stage == u"connecting"_s) { // the connect goes on behind the sign-in screen
        QCOMPARE(m_rig->vpn().stage(), Stage::connecting);
        m_rig->backend.releaseHeld();
        QTRY_COMPARE_WITH_TIMEOUT(m_rig->vpn().stage(), Stage::connected, 10000);
    }
    QCOMPARE(m_rig->driver->count(u"disconnect"_s), disconnectsBeforeLogout);
}

// The sign-out a tap starts runs on after the tap; the page counts it, so teardown and tests
// wait for its end instead of a guessed time.
void TestWindowsShell::signOutCanBeAwaited()
{
    QVERIFY(m_rig->signIn());
    // The held answer stops the sign-out halfway, so the unsettled state can be looked at for as
    // long as needed.
    m_rig->backend.setHandler("POST", u"/auth/logout.php"_s, [](const RecordedRequest &) {
        return TestReply::held(TestReply::json(R"({"success":true})"));
    });
    AccountPageState state;
    state.setAuth(&m_rig->auth());
    state.setSettings(&m_rig->settings());
    // With no sign-out running the page counts as settled.
    QVERIFY(state.settled());

    state.signOut();
    QVERIFY(!state.settled());
    QVERIFY(m_rig->backend.waitForHeldAnswers(1));
    // The user stays signed in until the logout request has its answer.
    QVERIFY(m_rig->auth().hasUser());
    m_rig->backend.releaseHeld();
    // settle() ends when the counted sign-out has ended, so the checks after it need no retries.
    runTask(state.settle());
    QVERIFY(state.settled());
    QVERIFY(!m_rig->auth().hasUser());
}

// The variant with a GUI application, which windows need. The .moc include below brings in the
// meta-object code of the Q_OBJECT classes defined in this source file.
QTEST_MAIN(TestWindowsShell)
#include "tst_windows_shell.moc"
