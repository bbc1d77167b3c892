/*
 * Drives the settings screen with Qt Test at two levels. The first group calls static helpers of
 * SettingsPageState directly, with tables of inputs and expected texts, and needs no window
 * content. The second group signs in, opens the page in a WindowRig, clicks items by object name,
 * and then compares the stored settings, the visible rows and, for DNS, the configurations the
 * scripted tunnel driver received. Each test or data row gets its own rig from init(), so stored
 * choices do not carry over. Anything a test wants in place when the page opens is set before
 * openSettings().
 */
#include "screens/settings_page.h"
#include "support/window_rig.h"

#include <QDesktopServices>
#include <QQuickStyle>
#include <QtQml/QQmlExtensionPlugin>

// Pulls in the statically linked QML module. Without this reference the linker may drop the
// plugin, and its QML types would then be missing at run time.
Q_IMPORT_QML_PLUGIN(VelmoraPlugin)

using namespace Qt::StringLiterals;

// The settings page: what its plan card and rows say, and what its switches and pickers
// store, on the real page offscreen.
class TestSettingsPage final : public QObject {
    Q_OBJECT

private slots:
    // Qt Test calls initTestCase() once before the first test, and init() and cleanup() around
    // each test function, once per row where there is a data table.
    void initTestCase();
    void init();
    void cleanup();

    // A slot ending in _data is not a test itself: Qt Test runs it to fill the table for the slot
    // of the same name without the suffix.
    void fmtBytes_data();
    void fmtBytes();
    void usedFraction_data();
    void usedFraction();
    void customDnsInput_data();
    void customDnsInput();
    void fixedTexts();

    void planCard_data();
    void planCard();
    void dnsApply_data();
    void dnsApply();
    void dnsCancelSavesNothing();
    void invalidCustomDnsKeepsDialogOpen();
    void autoConnectOffForgetsServer();
    void autoConnectServerPicker();
    void languagePickerRelabelsAtOnce();

private:
    // Returns void because QVERIFY and QCOMPARE leave the enclosing function with a bare return
    // when they fail.
    void openSettings();

    std::unique_ptr<WindowRig> m_rig;
};

void TestSettingsPage::initTestCase()
{
    // The style has to be chosen before any QML that imports Qt Quick Controls is loaded, so it is
    // set here and not in init().
    QQuickStyle::setStyle(u"Material"_s);
}

void TestSettingsPage::init()
{
    m_rig = std::make_unique<WindowRig>();
}

void TestSettingsPage::cleanup()
{
    // Qt Test runs cleanup() after a failed check too. Without the reset, the next init() would
    // build its rig while the old one was still alive, because the assignment frees the old object
    // last.
    m_rig.reset();
}

// Opens the shell and goes to the page through the sidebar, as a user would. The tests sign in
// first, and the page name check stops a wrong landing page from being tested.
void TestSettingsPage::openSettings()
{
    QVERIFY(m_rig->openShell());
    m_rig->click(u"navSettings"_s);
    QCOMPARE(m_rig->page(), u"windowsSettingsPage"_s);
}

// ---- Rules without a window ----------------------------------------------------------------

void TestSettingsPage::fmtBytes_data()
{
    QTest::addColumn<qint64>("bytes");
    QTest::addColumn<QString>("text");

    // A negative count stands for no limit, not for an error.
    QTest::newRow("negative") << qint64(-1) << u"Unlimited"_s;
    QTest::newRow("zero") << qint64(0) << u"0 KB"_s;
    QTest::newRow("half KB rounds up") << qint64(512) << u"1 KB"_s;
    // The unit is chosen from the exact byte count, before rounding: 1048575 is under 1048576, so
    // it stays in KB, and 1023.999 then rounds to 1024.
    QTest::newRow("just below 1 MB") << qint64(1048575) << u"1024 KB"_s;
    QTest::newRow("1 MB") << qint64(1048576) << u"1 MB"_s;
    QTest::newRow("768 MB") << qint64(805306368) << u"768 MB"_s;
    QTest::newRow("just below 1 GB") << qint64(1073741823) << u"1024 MB"_s;
    QTest::newRow("1 GB") << qint64(1073741824) << u"1.00 GB"_s;
    QTest::newRow("2.5 GB") << qint64(2684354560) << u"2.50 GB"_s;
    // 2^63 - 1 divided by 2^30 is just under 8589934592 and rounds up to it at two decimals, so
    // the top of the range must neither overflow nor turn negative.
    QTest::newRow("largest") << std::numeric_limits<qint64>::max() << u"8589934592.00 GB"_s;
}

void TestSettingsPage::fmtBytes()
{
    QFETCH(qint64, bytes);
    QFETCH(QString, text);
    QCOMPARE(SettingsPageState::fmtBytes(bytes), text);
}

void TestSettingsPage::usedFraction_data()
{
    QTest::addColumn<qint64>("used");
    QTest::addColumn<qint64>("limit");
    QTest::addColumn<double>("fraction");

    // 268435456 / 1073741824 = 0.25, the plain case. The rows below pin the clamp to the range 0
    // to 1.
    QTest::newRow("a quarter") << qint64(268435456) << qint64(1073741824) << 0.25;
    QTest::newRow("nothing used") << qint64(0) << qint64(1073741824) << 0.0;
    // 3 / 2 would be 1.5; capped at 1 so that the bar's fill cannot grow wider than the bar.
    QTest::newRow("over the limit") << qint64(3) << qint64(2) << 1.0;
    QTest::newRow("negative use") << qint64(-5) << qint64(2) << 0.0;
    // A limit of zero or less gives 0 instead of a division, so an account without a limit has an
    // empty bar.
    QTest::newRow("zero limit") << qint64(10) << qint64(0) << 0.0;
    QTest::newRow("negative limit") << qint64(10) << qint64(-1) << 0.0;
}

void TestSettingsPage::usedFraction()
{
    QFETCH(qint64, used);
    QFETCH(qint64, limit);
    QFETCH(double, fraction);
    QCOMPARE(SettingsPageState::usedFraction(used, limit), fraction);
}

void TestSettingsPage::customDnsInput_data()
{
    QTest::addColumn<QString>("typed");
    QTest::addColumn<bool>("accepted");
    QTest::addColumn<QString>("stored");

    // Empty input is accepted: it means the custom option with no address given, which dnsText()
    // then shows as the plain label.
    QTest::newRow("empty") << QString() << true << QString();
    QTest::newRow("blanks only") << u"   "_s << true << QString();
    QTest::newRow("blanks around") << u"  9.9.9.9 "_s << true << u"9.9.9.9"_s;
    // Trimming touches just the two ends; the blank after the comma is stored as typed.
    QTest::newRow("list") << u"1.1.1.1, 2606:4700::1111"_s << true << u"1.1.1.1, 2606:4700::1111"_s;
    QTest::newRow("host name") << u"dns.example"_s << false << QString();
    // The value ends up on the DNS line of the tunnel configuration, where a line break would
    // begin a further line. The valid address in front does not rescue the input.
    QTest::newRow("line break") << u"1.1.1.1\nPostUp = id"_s << false << QString();
    QTest::newRow("out of range") << u"300.1.1.1"_s << false << QString();
    // The comma leaves an empty last entry, and an empty entry inside a list is refused although
    // wholly empty input is not.
    QTest::newRow("trailing comma") << u"1.1.1.1,"_s << false << QString();
}

void TestSettingsPage::customDnsInput()
{
    QFETCH(QString, typed);
    QFETCH(bool, accepted);
    QFETCH(QString, stored);
    QCOMPARE(SettingsPageState::isAcceptableCustomDns(typed), accepted);
    // For refused input the stored column is just a filler, so trimming is compared for accepted
    // rows alone.
    if (accepted)
        QCOMPARE(SettingsPageState::trimmedCustomDns(typed), stored);
}

void TestSettingsPage::fixedTexts()
{
    using S = SettingsPageState;
    // A custom address left over from earlier is ignored while a named provider is chosen.
    QCOMPARE(S::dnsText(DnsOption::cloudflare, u"9.9.9.9"_s), u"Cloudflare (1.1.1.1)"_s);
    QCOMPARE(S::dnsText(DnsOption::google, {}), u"Google (8.8.8.8)"_s);
    QCOMPARE(S::dnsText(DnsOption::adguard, {}), u"AdGuard (94.140.14.14)"_s);
    // With no address the custom option falls back to its label; with one, the address itself is
    // the text.
    QCOMPARE(S::dnsText(DnsOption::custom, {}), u"Custom"_s);
    QCOMPARE(S::dnsText(DnsOption::custom, u"9.9.9.9"_s), u"9.9.9.9"_s);
    QCOMPARE(S::dnsOptionLabel(DnsOption::custom), u"Custom"_s);

    QCOMPARE(S::languageDialogTitle(u"en"_s), u"Language"_s);
    QCOMPARE(S::languageDialogTitle(u"es"_s), u"Idioma"_s);
    // The first argument is the language being named, the second the language the name is written
    // in: English named in Spanish is "Inglés".
    QCOMPARE(S::languageLabel(u"en"_s, u"es"_s), u"Inglés"_s);
    QCOMPARE(S::languageLabel(u"es"_s, u"es"_s), u"Español"_s);
    QCOMPARE(S::languageLabel(u"en"_s, u"en"_s), u"English"_s);
    QCOMPARE(S::languageLabel(u"es"_s, u"en"_s), u"Spanish"_s);
    QCOMPARE(S::dnsDialogTitle(u"es"_s), u"Servidor DNS"_s);
    QCOMPARE(S::dnsDialogTitle(u"en"_s), u"DNS Server"_s);
    QCOMPARE(S::hostOf(u"https://api.velmora.example/vpn-api/api"_s), u"api.velmora.example"_s);
}

// ---- The real page ---------------------------------------------------------------------------

void TestSettingsPage::planCard_data()
{
    QTest::addColumn<bool>("signedIn");
    QTest::addColumn<bool>("premium");
    QTest::addColumn<qint64>("used");
    QTest::addColumn<QString>("remaining"); // "" when the usage row is hidden
    QTest::addColumn<QString>("limit");
    QTest::addColumn<double>("fraction");

    // The limit is 1073741824 bytes, so 1073741824 - 268435456 = 805306368 bytes are left, which
    // is 768 MB, and the bar is a quarter full.
    QTest::newRow("free, a quarter used")
        << true << false << qint64(268435456) << u"768 MB remaining"_s << u"of 1.00 GB"_s << 0.25;
    QTest::newRow("free, all used")
        << true << false << qint64(1073741824) << u"0 KB remaining"_s << u"of 1.00 GB"_s << 1.0;
    QTest::newRow("premium") << true << true << qint64(5) << QString() << QString() << 0.0;
    // Without a user the page falls back to the free card, but with no usage row, since there are
    // no figures to show.
    QTest::newRow("nobody") << false << false << qint64(0) << QString() << QString() << 0.0;
}

void TestSettingsPage::planCard()
{
    QFETCH(bool, signedIn);
    QFETCH(bool, premium);
    QFETCH(qint64, used);
    QFETCH(QString, remaining);
    QFETCH(QString, limit);
    QFETCH(double, fraction);

    // The "nobody" row signs in as well, because the test needs the page open before it takes the
    // user away.
    QVERIFY(m_rig->signIn(u"ana@example.com"_s, u"Ana"_s, premium, used));
    openSettings();
    if (!signedIn) {
        // The page as it is for a moment during a sign-out: no user to read.
        auto *state = qobject_cast<SettingsPageState *>(m_rig->find(u"settingsState"_s));
        // qobject_cast gives null for a missing object or another type; stop here rather than call
        // through it.
        QVERIFY(state);
        state->setAuth(nullptr);
    }

    QCOMPARE(m_rig->shown(u"settingsPremiumCard"_s), premium);
    QCOMPARE(m_rig->shown(u"settingsFreeCard"_s), !premium);
    QCOMPARE(m_rig->shown(u"androidNotice"_s), !premium);
    QCOMPARE(m_rig->shown(u"settingsPremiumButton"_s), !premium);
    // An empty expected text doubles as the flag for a hidden usage row, and the bar must come and
    // go with it.
    QCOMPARE(m_rig->shown(u"dataUsageRow"_s), !remaining.isEmpty());
    QCOMPARE(m_rig->shown(u"dataBar"_s), !remaining.isEmpty());
    if (!remaining.isEmpty()) {
        QCOMPARE(m_rig->text(u"dataRemaining"_s), remaining);
        QCOMPARE(m_rig->text(u"dataLimit"_s), limit);
        QQuickItem *bar = m_rig->item(u"dataBar"_s);
        QQuickItem *fill = m_rig->item(u"dataBarFill"_s);
        // Compared with the bar's real width, so the check holds for any window size: a bar 200
        // wide at 0.25 needs a fill of 50.
        QCOMPARE(fill->width(), bar->width() * fraction);
    }
}

void TestSettingsPage::dnsApply_data()
{
    QTest::addColumn<bool>("connected");
    // The number is both the DnsOption value and the suffix of the option's object name: 0
    // Cloudflare, 1 Google, 2 AdGuard, 3 custom.
    QTest::addColumn<int>("option");
    QTest::addColumn<QString>("typed");
    QTest::addColumn<QString>("row");

    QTest::newRow("idle, cloudflare") << false << 0 << QString() << u"Cloudflare (1.1.1.1)"_s;
    QTest::newRow("idle, custom with blanks") << false << 3 << u"  9.9.9.9 "_s << u"9.9.9.9"_s;
    QTest::newRow("idle, custom empty") << false << 3 << QString() << u"Custom"_s;
    QTest::newRow("connected, adguard") << true << 2 << QString() << u"AdGuard (94.140.14.14)"_s;
    // Google is what a fresh store already holds, so this row applies the same choice again. The
    // test still expects a rebuilt tunnel.
    QTest::newRow("connected, unchanged") << true << 1 << QString() << u"Google (8.8.8.8)"_s;
}

// Apply saves the choice; while connected it also rebuilds the tunnel on the same server,
// now with the new DNS line. While idle the tunnel is not touched.
void TestSettingsPage::dnsApply()
{
    QFETCH(bool, connected);
    QFETCH(int, option);
    QFETCH(QString, typed);
    QFETCH(QString, row);

    QVERIFY(m_rig->signIn());
    openSettings();
    if (connected) {
        QVERIFY(m_rig->connectUp(7));
        m_rig->driver->connectBringsUp = true; // the rebuilt tunnel comes up too
    }
    const QStringList callsBefore = m_rig->driver->calls;

    m_rig->click(u"dnsRow"_s);
    // A popup reports opened once its enter transition has finished. Clicking earlier could hit a
    // dialog still on its way in.
    QTRY_VERIFY(m_rig->find(u"dnsDialog"_s)->property("opened").toBool());
    m_rig->click(u"dnsOption_%1"_s.arg(option));
    if (option == 3)
        WindowRig::findIn(m_rig->find(u"dnsDialog"_s), u"customDnsField"_s)
            ->setProperty("text", typed);
    m_rig->click(u"dnsApply"_s);
    // visible stays true until the exit transition ends, so this waits for the dialog to be really
    // gone. The choice must be stored by then, as the checks below do not wait.
    QTRY_VERIFY(!m_rig->find(u"dnsDialog"_s)->property("visible").toBool());

    QCOMPARE(int(m_rig->settings().dnsOption()), option);
    if (option == 3)
        QCOMPARE(m_rig->settings().customDns(), typed.trimmed());
    QCOMPARE(m_rig->text(u"dnsRowValue"_s), row);

    if (connected) {
        // The first configuration came from connectUp(), the second must come from Apply. Wait for
        // it before looking at the stage: the old tunnel is also connected, so the stage check
        // alone could pass before the rebuild began.
        QTRY_COMPARE(m_rig->driver->configs.size(), 2);
        QTRY_COMPARE(m_rig->vpn().stage(), Stage::connected);
        QCOMPARE(m_rig->vpn().selectedServer()->id(), 7);
        const QString expected = m_rig->settings().effectiveDns();
        QVERIFY2(m_rig->driver->configs.last().contains(u"DNS = "_s + expected),
                 qPrintable(m_rig->driver->configs.last()));
    } else {
        // The tunnel must be left alone: a negative check, so a short wait.
        QTest::qWait(50);
        QCOMPARE(m_rig->driver ? m_rig->driver->calls : QStringList(), callsBefore);
        QCOMPARE(m_rig->vpn().stage(), Stage::idle);
    }
}

void TestSettingsPage::dnsCancelSavesNothing()
{
    QVERIFY(m_rig->signIn());
    openSettings();
    m_rig->click(u"dnsRow"_s);
    QTRY_VERIFY(m_rig->find(u"dnsDialog"_s)->property("opened").toBool());
    // Differs from the stored Google choice, so a Cancel that saved anything would show up below.
    m_rig->click(u"dnsOption_0"_s);
    m_rig->click(u"dnsCancel"_s);
    QTRY_VERIFY(!m_rig->find(u"dnsDialog"_s)->property("visible").toBool());
    QCOMPARE(m_rig->settings().dnsOption(), DnsOption::google);
    QCOMPARE(m_rig->text(u"dnsRowValue"_s), u"Google (8.8.8.8)"_s);

    // Opening again starts from the saved choice, not from the one cancelled.
    m_rig->click(u"dnsRow"_s);
    QTRY_VERIFY(m_rig->find(u"dnsDialog"_s)->property("opened").toBool());
    // pending is the dialog's own unsaved choice. It must be reset on opening, or the cancelled
    // option would be saved by a later Apply.
    QCOMPARE(m_rig->find(u"dnsDialog"_s)->property("pending").toInt(), int(DnsOption::google));
}

// A custom address goes into a configuration that a root tool runs: anything but a list of
// IP addresses is refused in the dialog, in the page's language.
void TestSettingsPage::invalidCustomDnsKeepsDialogOpen()
{
    QVERIFY(m_rig->signIn());
    // Set before the page opens, so the error is expected in Spanish from the start; runTask()
    // sees the change through first.
    runTask(m_rig->settings().setLanguage(u"es"_s));
    openSettings();
    m_rig->click(u"dnsRow"_s);
    QObject *dialog = m_rig->find(u"dnsDialog"_s);
    QTRY_VERIFY(dialog->property("opened").toBool());
    m_rig->click(u"dnsOption_3"_s);
    QObject *field = WindowRig::findIn(dialog, u"customDnsField"_s);
    field->setProperty("text", u"1.1.1.1\nPostUp = touch /tmp/x"_s);
    m_rig->click(u"dnsApply"_s);

    // Wait for the error first. Right after the click the dialog would be visible anyway, so the
    // next check would prove nothing without this one.
    QTRY_VERIFY(m_rig->shown(u"customDnsError"_s));
    QVERIFY(dialog->property("visible").toBool());
    QCOMPARE(m_rig->text(u"customDnsError"_s),
             u"Introduce una o varias direcciones IP separadas por comas."_s);
    // Neither half may be saved: storing the custom option while refusing its text would change
    // the DNS choice behind an open dialog.
    QCOMPARE(m_rig->settings().dnsOption(), DnsOption::google);
    QCOMPARE(m_rig->settings().customDns(), QString());
}

void TestSettingsPage::autoConnectOffForgetsServer()
{
    QVERIFY(m_rig->signIn());
    runTask(m_rig->settings().setAutoConnect(true));
    runTask(m_rig->settings().setAutoConnectServer(7, u"Server 7"_s));
    openSettings();
    QVERIFY(m_rig->shown(u"autoConnectServerRow"_s));
    QCOMPARE(m_rig->text(u"autoConnectServerRowValue"_s), u"Server 7"_s);

    m_rig->click(u"autoConnectSwitch"_s);
    QTRY_VERIFY(!m_rig->settings().autoConnect());
    // Switching off clears the id and the name together, so no name is left without a server.
    QCOMPARE(m_rig->settings().autoConnectServerId(), std::nullopt);
    QCOMPARE(m_rig->settings().autoConnectServerName(), std::nullopt);
    QVERIFY(!m_rig->shown(u"autoConnectServerRow"_s));

    m_rig->click(u"autoConnectSwitch"_s);
    QTRY_VERIFY(m_rig->settings().autoConnect());
    QVERIFY(m_rig->shown(u"autoConnectServerRow"_s));
    // Switching on again does not bring the old server back; the user has to pick one anew.
    QCOMPARE(m_rig->text(u"autoConnectServerRowValue"_s), u"None selected"_s);

    // Reconnecting starts out enabled, so a single click turns it off.
    m_rig->click(u"autoReconnectSwitch"_s);
    QTRY_VERIFY(!m_rig->settings().autoReconnect());
}

void TestSettingsPage::autoConnectServerPicker()
{
    // Set before the picker opens, because the catalogue is what the backend answers when the
    // picker asks for the list.
    m_rig->catalogue = "[" + serverJson(7) + "," + serverJson(9, 100) + "]";
    QVERIFY(m_rig->signIn());
    runTask(m_rig->settings().setAutoConnect(true));
    openSettings();

    // No catalogue yet: opening the picker loads it, full servers included.
    m_rig->click(u"autoConnectServerRow"_s);
    QObject *dialog = m_rig->find(u"autoConnectServerDialog"_s);
    QTRY_VERIFY(dialog->property("opened").toBool());
    // The list arrives asynchronously, so the first row is waited for. Both servers come in one
    // reply, and the next check needs no wait.
    QTRY_VERIFY(m_rig->shown(u"autoConnectServer_9"_s));
    QVERIFY(m_rig->shown(u"autoConnectServer_7"_s));

    m_rig->click(u"autoConnectServer_9"_s);
    QTRY_VERIFY(!dialog->property("visible").toBool());
    QCOMPARE(m_rig->settings().autoConnectServerId(), 9);
    QCOMPARE(m_rig->settings().autoConnectServerName(), u"Server 9"_s);
    QCOMPARE(m_rig->text(u"autoConnectServerRowValue"_s), u"Server 9"_s);

    // Cancel changes nothing; the chosen server carries the check mark.
    m_rig->click(u"autoConnectServerRow"_s);
    QTRY_VERIFY(dialog->property("opened").toBool());
    // The row is looked up afresh after reopening, and the mark is searched for inside it, which
    // ties the mark to server 9 and not just to the dialog.
    QObject *row = m_rig->find(u"autoConnectServer_9"_s);
    QVERIFY(WindowRig::findIn(row, u"autoConnectServerCheck"_s)->property("visible").toBool());
    m_rig->click(u"autoConnectServerCancel"_s);
    QTRY_VERIFY(!dialog->property("visible").toBool());
    QCOMPARE(m_rig->settings().autoConnectServerId(), 9);
}

void TestSettingsPage::languagePickerRelabelsAtOnce()
{
    QVERIFY(m_rig->signIn());
    openSettings();
    QCOMPARE(m_rig->text(u"languageRowValue"_s), u"English"_s);
    m_rig->click(u"languageRow"_s);
    QObject *dialog = m_rig->find(u"languageDialog"_s);
    QTRY_VERIFY(dialog->property("opened").toBool());
    QCOMPARE(dialog->property("title").toString(), u"Language"_s);
    // Languages are listed under their names in the current interface language, hence "Spanish"
    // and not "Español" before the switch.
    QCOMPARE(m_rig->text(u"languageOption_es"_s), u"Spanish"_s);

    // There is no Apply step here: one click on a language stores it and closes the dialog.
    m_rig->click(u"languageOption_es"_s);
    QTRY_VERIFY(!dialog->property("visible").toBool());
    QCOMPARE(m_rig->settings().language(), u"es"_s);
    // The page and the sidebar, without leaving the page.
    QCOMPARE(m_rig->page(), u"windowsSettingsPage"_s);
    QCOMPARE(m_rig->text(u"settingsTitle"_s), u"Ajustes"_s);
    QCOMPARE(m_rig->text(u"languageRowValue"_s), u"Español"_s);
    QCOMPARE(m_rig->text(u"navSettingsLabel"_s), u"Ajustes"_s);
    // The same dialog object, now closed, must follow the new language too, so its title is right
    // the next time it opens.
    QCOMPARE(dialog->property("title").toString(), u"Idioma"_s);
}

// Supplies main() with the application object and runs the slots. The moc include below is needed
// because the Q_OBJECT class is declared in a source file, not in a header.
QTEST_MAIN(TestSettingsPage)
#include "tst_settings_page.moc"
