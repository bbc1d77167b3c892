// The screenshot tour: every screen and dialog of the desktop client, in English and Spanish,
// rendered offscreen to PNG files. scripts/tour.sh starts the reference service with demo
// accounts and servers and runs this against it:
//
//     velmora_tour OUTPUT_DIR [PART...]
//
// A part is a language ("en", "es": its screens, against the service and against one that
// fails) or "tray" (the tray menus); without parts, all of them. The connected screens count
// traffic against the free account's data, so the script runs each language on its own, with
// that account's usage set back in between.
// Environment: VELMORA_API_BASE and VELMORA_CA_FILE (the service), VELMORA_TOUR_FREE_EMAIL,
// VELMORA_TOUR_PREMIUM_EMAIL and VELMORA_TOUR_PASSWORD (its demo accounts).

#include "app/app_context.h"
#include "controller/scripted_tunnel_driver.h"
#include "providers/auth_provider.h"
#include "providers/settings_provider.h"
#include "providers/vpn_provider.h"
#include "screens/toolkit_translations.h"
#include "screens/tray_menu.h"
#include "screens/velmora_app.h"
#include "storage/preferences_store.h"
#include "storage/token_store.h"
#include "support/https_test_server.h"
#include "support/task_outcome.h"
#include "support/window_rig.h"

#include <QApplication>
#include <QDir>
#include <QFont>
#include <QImage>
#include <QPainter>
#include <QQmlApplicationEngine>
#include <QQuickItem>
#include <QQuickStyle>
#include <QQuickWindow>
#include <QTemporaryDir>
#include <QTest>
#include <QtQml/QQmlExtensionPlugin>
#include <algorithm>
#include <cstdio>

// The QML module is linked in statically, and this reference keeps its plugin in the executable.
// Without it the linker could drop the plugin, and the engine would miss the module's
// registrations.
Q_IMPORT_QML_PLUGIN(VelmoraPlugin)

using namespace std::chrono_literals;

namespace {

// Progress goes to stdout and failures to stderr. Flushed at once, so that a script reading
// through a pipe sees each path when its picture is written.
void say(const QString &line)
{
    std::fprintf(stdout, "%s\n", qPrintable(line));
    std::fflush(stdout);
}

[[noreturn]] void giveUp(const QString &why)
{
    std::fprintf(stderr, "tour: %s\n", qPrintable(why));
    std::exit(1);
}

QString environment(const char *name)
{
    const QString value = qEnvironmentVariable(name);
    if (value.isEmpty())
        giveUp(QStringLiteral("%1 is not set").arg(QLatin1String(name)));
    return value;
}

// One run of the client's window in one language, with a store and a session of its own.
class Tour final {
public:
    // api: the service to use; by default the one the environment names.
    Tour(QString language, QDir output, std::optional<ApiConfig> api = std::nullopt)
        : m_language(std::move(language)), m_output(output)
    {
        AppContext::Options options;
        if (api)
            options.api = std::move(*api);
        options.preferencesFile = m_dir.filePath(QStringLiteral("prefs.ini"));
        // One keychain entry per language. Two tours of the same language, one against each
        // service, share the name but run one after the other, and the destructor removes the
        // token in between.
        options.keychainService = QStringLiteral("VelmoraVPN-tour-%1").arg(m_language);
        // The tour shows screens; it never installs a tunnel. The stand-in is steered from
        // here to show each stage.
        options.makeTunnelDriver = [this] {
            auto driver = std::make_unique<ScriptedTunnelDriver>();
            // The pointer is taken before the move empties driver. m_driver stays null until the
            // client calls this factory.
            m_driver = driver.get();
            return std::unique_ptr<TunnelDriver>(std::move(driver));
        };
        m_context = std::make_unique<AppContext>(std::move(options));
        m_context->preferences().setText(QStringLiteral("language"), m_language);
        m_app = std::make_unique<VelmoraApp>(*m_context);
        VelmoraApp::setInstance(m_app.get());
    }

    ~Tour()
    {
        // The engine goes first, because its window shows the state of m_app and m_context. The
        // token is removed while m_context still exists, and the instance pointer is cleared
        // before m_app dies with the members.
        m_engine.reset();
        m_translations.reset();
        runTask(m_context->tokens().remove());
        VelmoraApp::setInstance(nullptr);
    }

    // The steps form one chain: each starts on the screen where the one before it ended, so moving
    // or dropping one changes what the next finds. The steps before shellScreens() end back on the
    // sign-in screen.
    void run()
    {
        load();
        // Taken before the two init() calls, as the gate shows the splash until both the session
        // and the settings are loaded.
        shoot(QStringLiteral("01-splash"));
        m_context->settings().init();
        m_context->auth().init();
        waitFor([this] { return find(QStringLiteral("loginScreen")); }, "the sign-in screen");
        settle();
        shoot(QStringLiteral("02-sign-in"));
        signInScreens();
        recoveryDialog();
        registrationScreens();
        shellScreens();
    }

    // Against a service whose catalogue cannot be read: the server list's empty state with
    // the controller's error text. Any address and password sign in.
    void runWithoutCatalogue()
    {
        load();
        m_context->settings().init();
        m_context->auth().init();
        waitFor([this] { return find(QStringLiteral("loginScreen")); }, "the sign-in screen");
        signIn(QStringLiteral("ana@velmora.test"), QStringLiteral("any password"));
        openSection("navVpn");
        click(item(QStringLiteral("serverCard")));
        waitFor([this] { return find(QStringLiteral("serverListScreen")); }, "the server list");
        // A cleared loading flag alone could also mean that no request has started. The error text
        // shows that one has ended and failed.
        waitFor([this] { return !vpn().isLoadingServers() && !vpn().errorMessage().isEmpty(); },
                "the failed catalogue");
        settle();
        shoot(QStringLiteral("28-server-list-empty-error"));
    }

private:
    // Builds the engine, loads the root window and returns once it is exposed, without starting
    // the session or the settings. m_window belongs to the engine and is valid until the
    // destructor resets it.
    void load()
    {
        m_engine = std::make_unique<QQmlApplicationEngine>();
        VelmoraApp::prepareEngine(*m_engine);
        m_translations =
            std::make_unique<ToolkitTranslations>(m_context->settings(), m_engine.get());
        m_engine->load(QUrl(QStringLiteral("qrc:/Velmora/Main.qml")));
        if (m_engine->rootObjects().isEmpty())
            giveUp(QStringLiteral("the window did not load"));
        m_window = qobject_cast<QQuickWindow *>(m_engine->rootObjects().constFirst());
        m_window->show();
        if (!QTest::qWaitForWindowExposed(m_window))
            giveUp(QStringLiteral("the window never showed"));
    }

    void signInScreens()
    {
        // Fields are looked up below this screen because the registration screen uses the names
        // emailField and passwordField too. The first click comes with both fields untouched,
        // which brings out their errors.
        QObject *screen = find(QStringLiteral("loginScreen"));
        click(item(QStringLiteral("signInButton"), screen));
        settle();
        shoot(QStringLiteral("03-sign-in-field-errors"));

        // A real account with a wrong password, so that the refusal comes from the service and not
        // from the form: its sign-in rule accepts any password that is not empty.
        type(find(QStringLiteral("emailField"), screen), environment("VELMORA_TOUR_FREE_EMAIL"));
        type(find(QStringLiteral("passwordField"), screen), QStringLiteral("not the password"));
        QQuickItem *button = item(QStringLiteral("signInButton"), screen);
        click(button);
        // The service checks the password for a moment: the spinner shows meanwhile.
        waitFor([button] { return !button->isEnabled(); }, "the busy button");
        // Shorter than settle(): the busy state ends with the service's answer, and the picture
        // has to be taken before that.
        QTest::qWait(120);
        shoot(QStringLiteral("04-sign-in-busy"));
        // errorBox has to exist while hidden, since item() ends the tour on the first lookup that
        // finds nothing instead of letting the wait try again.
        waitFor([this, screen] { return item(QStringLiteral("errorBox"), screen)->isVisible(); },
                "the service's refusal");
        settle();
        shoot(QStringLiteral("05-sign-in-service-error"));
    }

    void recoveryDialog()
    {
        QObject *screen = find(QStringLiteral("loginScreen"));
        click(item(QStringLiteral("forgotPasswordButton"), screen));
        QObject *dialog = nullptr;
        // The lookup assigns dialog as a side effect, so the pointer is set once the wait returns.
        // The dialog exists before it is fully open, hence the second wait on "opened".
        waitFor([&] { return (dialog = find(QStringLiteral("forgotPasswordDialog"))); },
                "the recovery dialog");
        waitFor([&] { return !dialog->property("opened").toBool() ? false : true; }, "it to open");
        settle();
        shoot(QStringLiteral("06-recovery-editing"));

        QObject *field = find(QStringLiteral("recoverEmailField"), dialog);
        type(field, QString());
        click(item(QStringLiteral("recoverSendButton"), dialog));
        settle();
        shoot(QStringLiteral("07-recovery-error"));

        type(field, environment("VELMORA_TOUR_FREE_EMAIL"));
        click(item(QStringLiteral("recoverSendButton"), dialog));
        waitFor([&] { return item(QStringLiteral("recoverSentMessage"), dialog)->isVisible(); },
                "the sent message");
        settle();
        shoot(QStringLiteral("08-recovery-sent"));
        click(item(QStringLiteral("recoverDismissButton"), dialog));
        // This dialog is expected to leave the tree when closed, so the wait is for find() to come
        // back empty. The settings pickers are tested by "visible" instead.
        waitFor([this] { return !find(QStringLiteral("forgotPasswordDialog")); },
                "the dialog to close");
    }

    void registrationScreens()
    {
        click(item(QStringLiteral("signUpLink")));
        QObject *screen = nullptr;
        waitFor([&] { return (screen = find(QStringLiteral("registerScreen"))); },
                "the registration screen");
        // "pages" is busy while it moves from one page to the next. A click during that move could
        // miss its target, and a picture could show both pages.
        waitFor([this] { return !find(QStringLiteral("pages"))->property("busy").toBool(); },
                "the page to settle");
        settle();
        shoot(QStringLiteral("09-register"));

        // One bad value per rule. Three blanks count as an empty name, the address has no @, the
        // password has 7 characters where 8 are needed, and the confirmation ends in 8 where the
        // password ends in 7.
        type(find(QStringLiteral("nameField"), screen), QStringLiteral("   "));
        type(find(QStringLiteral("emailField"), screen), QStringLiteral("ana.example.com"));
        type(find(QStringLiteral("passwordField"), screen), QStringLiteral("1234567"));
        type(find(QStringLiteral("confirmationField"), screen), QStringLiteral("1234568"));
        click(item(QStringLiteral("createAccountButton"), screen));
        settle();
        shoot(QStringLiteral("10-register-errors"));

        click(item(QStringLiteral("backButton"), screen));
        waitFor([this] { return !find(QStringLiteral("registerScreen")); }, "the way back");
    }

    void shellScreens()
    {
        signIn(environment("VELMORA_TOUR_FREE_EMAIL"));
        homeAndServersPage();
        serverListAndPlans();
        settingsPage(QStringLiteral("free"));
        openSection("navAccount");
        shoot(QStringLiteral("30-account-free"));

        runTask(m_context->auth().logout());
        waitFor([this] { return find(QStringLiteral("loginScreen")); }, "the sign-in screen");
        signIn(environment("VELMORA_TOUR_PREMIUM_EMAIL"));
        openSection("navAccount");
        shoot(QStringLiteral("31-account-premium"));
        settingsPage(QStringLiteral("premium"));
        openSection("navVpn");
        openServerList();
        shoot(QStringLiteral("32-server-list-premium"));
        click(item(QStringLiteral("serverListBack")));
        waitFor([this] { return !find(QStringLiteral("serverListScreen")); }, "the way back");
    }

    // The VPN home page through its stages, and the servers page of the main window.
    void homeAndServersPage()
    {
        openSection("navVpn");
        shoot(QStringLiteral("11-home-no-server"));

        openSection("navServers");
        waitFor([this] { return !vpn().isLoadingServers() && !vpn().isMeasuringPings(); },
                "the measured catalogue");
        settle();
        shoot(QStringLiteral("12-servers-page"));
        type(find(QStringLiteral("serversPageSearch")), QStringLiteral("zzz"));
        settle();
        shoot(QStringLiteral("13-servers-page-no-match"));
        type(find(QStringLiteral("serversPageSearch")), QStringLiteral("li"));
        settle();
        shoot(QStringLiteral("14-servers-page-search"));
        // The filter has to go before the next click, or the tile of server 1 might not be listed.
        type(find(QStringLiteral("serversPageSearch")), QString());
        settle();

        // Choosing a server connects and returns to the home page. The stand-in tunnel does
        // not come up yet: the page stays in its connecting stage.
        click(item(QStringLiteral("winServerTile_1")));
        waitFor([this] { return vpn().stage() == VpnProvider::AppVpnStage::connecting; },
                "the connecting stage");
        waitFor([this] { return find(QStringLiteral("windowsVpnPage")); }, "the home page");
        QTest::qWait(900);
        shoot(QStringLiteral("15-home-connecting"));

        // A connection that fails: the error banner.
        runTask(vpn().disconnect());
        // Stays in force until reset() below, so a connection attempt in between fails with this
        // text.
        m_driver->connectError = QStringLiteral("The tunnel service could not be started");
        click(item(QStringLiteral("connectButton")));
        waitFor([this] { return vpn().stage() == VpnProvider::AppVpnStage::error; },
                "the error stage");
        settle();
        shoot(QStringLiteral("16-home-error"));
        click(item(QStringLiteral("errorBannerClose")));
        waitFor([this] { return vpn().stage() == VpnProvider::AppVpnStage::idle; }, "idle");
        settle();
        shoot(QStringLiteral("17-home-idle"));

        // Connected, with some traffic counted since.
        m_driver->connectError.reset();
        // Left on when this method returns: serverListAndPlans() needs the connected home page,
        // and it disconnects and turns this off at its end.
        m_driver->connectBringsUp = true;
        // Running totals in bytes: 1 MiB and 256 KiB at first. The wait after the click lets them
        // be read before they are raised by 700 MiB and 50 MiB, so that the page has growth to
        // count.
        m_driver->stats = {1048576, 262144};
        click(item(QStringLiteral("connectButton")));
        waitFor([this] { return vpn().stage() == VpnProvider::AppVpnStage::connected; },
                "the connected stage");
        QTest::qWait(1300);
        m_driver->stats = {1048576 + 734003200, 262144 + 52428800};
        QTest::qWait(2300);
        shoot(QStringLiteral("18-home-connected"));
    }

    // The full-window server list over the connected home page, its premium notice and the
    // plans screen it leads to.
    void serverListAndPlans()
    {
        openServerList();
        shoot(QStringLiteral("20-server-list-free"));
        click(item(QStringLiteral("serverTile_5")));
        QObject *dialog = nullptr;
        waitFor(
            [&] {
                return (dialog = find(QStringLiteral("premiumDialog"))) &&
                       dialog->property("opened").toBool();
            },
            "the premium dialog");
        settle();
        shoot(QStringLiteral("21-premium-dialog"));
        click(item(QStringLiteral("premiumDialogPlans")));
        waitFor([this] { return find(QStringLiteral("paywallScreen")); }, "the plans screen");
        waitFor([this] { return !find(QStringLiteral("pages"))->property("busy").toBool(); },
                "the page to settle");
        settle();
        shoot(QStringLiteral("22-plans"));
        click(item(QStringLiteral("paywallClose")));
        waitFor([this] { return !find(QStringLiteral("paywallScreen")); }, "the list again");
        click(item(QStringLiteral("serverListBack")));
        waitFor([this] { return !find(QStringLiteral("serverListScreen")); }, "the way back");
        runTask(vpn().disconnect());
        m_driver->connectBringsUp = false;
    }

    // The settings page and its three pickers.
    void settingsPage(const QString &plan)
    {
        openSection("navSettings");
        // The number keeps the files in order by account. In English, "free" gives
        // 23-settings-free-en.png and "premium" gives 33-settings-premium-en.png.
        shoot(QStringLiteral("%1-settings-%2").arg(plan == u"free" ? 23 : 33).arg(plan));
        if (plan != u"free")
            return;

        click(item(QStringLiteral("languageRow")));
        openedDialog("languageDialog");
        shoot(QStringLiteral("24-settings-language-picker"));
        closeDialog("languageDialog");

        click(item(QStringLiteral("dnsRow")));
        QObject *dns = openedDialog("dnsDialog");
        click(item(QStringLiteral("dnsOption_3"), dns));
        // Apply must not accept this host name, because the next steps need the picker still open:
        // the picture and the click on Cancel.
        type(find(QStringLiteral("customDnsField"), dns), QStringLiteral("dns.example"));
        click(item(QStringLiteral("dnsApply"), dns));
        settle();
        shoot(QStringLiteral("25-settings-dns-picker"));
        click(item(QStringLiteral("dnsCancel"), dns));
        waitFor([dns] { return !dns->property("visible").toBool(); }, "the DNS picker to close");

        click(item(QStringLiteral("autoConnectSwitch")));
        waitFor([this] { return m_context->settings().autoConnect(); }, "auto-connect on");
        settle();
        click(item(QStringLiteral("autoConnectServerRow")));
        openedDialog("autoConnectServerDialog");
        waitFor([this] { return find(QStringLiteral("autoConnectServer_2")); }, "the servers");
        settle();
        shoot(QStringLiteral("26-settings-auto-connect-picker"));
        click(item(QStringLiteral("autoConnectServer_2")));
        waitFor([this] { return m_context->settings().autoConnectServerId().has_value(); },
                "the chosen server");
        settle();
        shoot(QStringLiteral("27-settings-auto-connect-on"));
        // Off again, so that the home page does not connect by itself later in the tour.
        click(item(QStringLiteral("autoConnectSwitch")));
        waitFor([this] { return !m_context->settings().autoConnect(); }, "auto-connect off");
    }

    // One fixed wait serves all sections, as each has different work to finish and none is tested
    // here. Callers may take a picture as soon as it returns.
    void openSection(const char *nav)
    {
        click(item(QLatin1String(nav)));
        // The catalogue and latency probes (servers), the account's figures (account).
        QTest::qWait(1500);
    }

    // Needs the VPN home page in view, because serverCard is on it. Returns when the catalogue is
    // measured and the page has stopped moving, so that tiles are clicked at their final position.
    void openServerList()
    {
        click(item(QStringLiteral("serverCard")));
        waitFor([this] { return find(QStringLiteral("serverListScreen")); }, "the server list");
        waitFor([this] { return !vpn().isLoadingServers() && !vpn().isMeasuringPings(); },
                "the measured catalogue");
        waitFor([this] { return !find(QStringLiteral("pages"))->property("busy").toBool(); },
                "the page to settle");
        settle();
    }

    // Waits for a dialog that a click has just asked for and returns it, so that lookups can be
    // limited to its contents. The name also serves in the failure message, as in "no dnsDialog
    // after 15 s".
    QObject *openedDialog(const char *name)
    {
        QObject *dialog = nullptr;
        waitFor(
            [&] {
                return (dialog = find(QLatin1String(name))) && dialog->property("opened").toBool();
            },
            name);
        settle();
        return dialog;
    }

    void closeDialog(const char *name)
    {
        QObject *dialog = find(QLatin1String(name));
        QMetaObject::invokeMethod(dialog, "close");
        waitFor([dialog] { return !dialog->property("visible").toBool(); }, name);
    }

    VpnProvider &vpn() { return m_context->vpn(); }

    void signIn(const QString &email) { signIn(email, environment("VELMORA_TOUR_PASSWORD")); }

    // Expects the sign-in screen to be current. A refused sign-in does not reach the shell, so it
    // ends the tour through the timeout of waitFor().
    void signIn(const QString &email, const QString &password)
    {
        QObject *screen = find(QStringLiteral("loginScreen"));
        type(find(QStringLiteral("emailField"), screen), email);
        type(find(QStringLiteral("passwordField"), screen), password);
        click(item(QStringLiteral("signInButton"), screen));
        waitFor([this] { return m_app->gatePage() == VelmoraApp::GatePage::Shell; },
                "the main window");
        // The account's plan and data come with the status refresh after sign-in.
        QTest::qWait(800);
    }

    // Through child items too: list delegates and popups are not QObject children.
    QObject *find(const QString &name, QObject *under = nullptr) const
    {
        // With a parent given, a miss is final: there is no second search in the whole window,
        // which could return a field of the same name on another screen.
        if (under)
            return WindowRig::findIn(under, name);
        if (QObject *found = WindowRig::findIn(m_window->contentItem(), name))
            return found;
        // Reached when the item tree has no match. Dialog objects are not items, so they may hang
        // under the window as plain QObject children.
        return m_window->findChild<QObject *>(name);
    }

    // For things that have to be there. A missing name, or an object that is not an item, ends the
    // tour, so callers use the result unchecked. Where absence is allowed, find() is used instead.
    QQuickItem *item(const QString &name, QObject *under = nullptr) const
    {
        auto *found = qobject_cast<QQuickItem *>(find(name, under));
        if (!found)
            giveUp(QStringLiteral("no %1 on the screen").arg(name));
        return found;
    }

    void click(QQuickItem *target) const
    {
        // The event goes to the window at this point, so whatever lies on top there receives it. A
        // 100 by 40 item placed at (20, 60) is clicked at (70, 80).
        const QPointF centre = target->mapToScene(QPointF(target->width(), target->height()) / 2);
        QTest::mouseClick(m_window, Qt::LeftButton, Qt::NoModifier, centre.toPoint());
    }

    static void type(QObject *field, const QString &text)
    {
        // setProperty() returns false when the object declares no "text" property, so a wrong
        // target is caught as well as a null one. The new text replaces the old without key
        // events.
        if (!field || !field->setProperty("text", text))
            giveUp(QStringLiteral("cannot type into a field"));
    }

    template <typename Condition>
    void waitFor(Condition condition, const char *what) const
    {
        // qWaitFor() keeps the event loop running between tries, which lets replies and animations
        // go on. The condition may run many times, and bool() lets it return a pointer from
        // find().
        if (!QTest::qWaitFor([&] { return bool(condition()); }, 15000))
            giveUp(QStringLiteral("no %1 after 15 s").arg(QLatin1String(what)));
    }

    // Lets animations (floating labels, page pushes, the dialog's entrance) finish.
    static void settle() { QTest::qWait(450); }

    void shoot(const QString &name)
    {
        const QString path = m_output.filePath(QStringLiteral("%1-%2.png").arg(name, m_language));
        if (!m_window->grabWindow().save(path))
            giveUp(QStringLiteral("cannot write %1").arg(path));
        say(path);
    }

    QString m_language;
    QDir m_output;
    // Declared before m_context, so it is destroyed after it and the preferences file keeps its
    // directory for as long as the context lives.
    QTemporaryDir m_dir;
    std::unique_ptr<AppContext> m_context;
    std::unique_ptr<VelmoraApp> m_app;
    std::unique_ptr<QQmlApplicationEngine> m_engine;
    std::unique_ptr<ToolkitTranslations> m_translations;
    QQuickWindow *m_window = nullptr;
    ScriptedTunnelDriver *m_driver = nullptr; // owned by the controller, made with it
};

// The tray menu as a list, for a few typical moments. Its texts are the same in every
// language.
void shootTrayMenus(const QDir &output)
{
    // The used amount comes to 579820584 of 1073741824 bytes, with the fraction cut off, so the
    // account has used 54 % of its data.
    const User free(7, QStringLiteral("demo@velmora.test"), QStringLiteral("Demo"), false,
                    qint64(0.54 * 1073741824), 1073741824);
    const User premium(8, QStringLiteral("premium@velmora.test"), QStringLiteral("Premium"), true,
                       0, 1073741824);
    const struct {
        const char *file;
        TrayMenuState state;
    } moments[] = {
        {"40-tray-idle-free",
         {VpnProvider::AppVpnStage::idle, QStringLiteral("Lisbon Demo"), free}},
        {"41-tray-connecting-free",
         {VpnProvider::AppVpnStage::connecting, QStringLiteral("Madrid Demo"), free}},
        {"42-tray-connected-premium",
         {VpnProvider::AppVpnStage::connected, QStringLiteral("Frankfurt Demo"), premium}},
        {"43-tray-error-signed-out", {VpnProvider::AppVpnStage::error, std::nullopt, std::nullopt}},
    };
    for (const auto &moment : moments) {
        const QList<TrayMenuItem> items = TrayMenu::build(moment.state);
        const int rowHeight = 30;
        // 12 pixels stay free above and below the rows: five entries give 24 + 150 = 174.
        QImage image(340, 24 + rowHeight * int(items.size()), QImage::Format_ARGB32);
        image.fill(QColor(0x2b, 0x2b, 0x2b));
        QPainter painter(&image);
        QFont font = painter.font();
        font.setPixelSize(14);
        painter.setFont(font);
        int y = 12;
        for (const TrayMenuItem &entry : items) {
            // A separator takes a full row like any entry, which the image height counts on. In
            // the first row, where y is 12, its line is drawn at 27.
            if (entry.kind == TrayMenuItem::Kind::Separator) {
                painter.setPen(QColor(255, 255, 255, 40));
                painter.drawLine(12, y + rowHeight / 2, image.width() - 12, y + rowHeight / 2);
            } else {
                painter.setPen(entry.disabled ? QColor(255, 255, 255, 110) : QColor(Qt::white));
                painter.drawText(QRect(20, y, image.width() - 40, rowHeight),
                                 Qt::AlignVCenter | Qt::AlignLeft, entry.label);
                painter.setPen(QColor(255, 255, 255, 70));
                painter.drawText(QRect(20, y, image.width() - 40, rowHeight),
                                 Qt::AlignVCenter | Qt::AlignRight, entry.key);
            }
            y += rowHeight;
        }
        // The painter has to let go of the image before it is saved.
        painter.end();
        const QString path = output.filePath(QLatin1String(moment.file) + QStringLiteral(".png"));
        if (!image.save(path))
            giveUp(QStringLiteral("cannot write %1").arg(path));
        say(path);
    }
}

} // namespace

int main(int argc, char *argv[])
{
    QApplication app(argc, argv);
    const QStringList known{QStringLiteral("en"), QStringLiteral("es"), QStringLiteral("tray")};
    // Skips the program name and OUTPUT_DIR. mid() past the end gives an empty list, so this line
    // may run before argc is checked.
    QStringList parts = app.arguments().mid(2);
    if (argc < 2 || !std::all_of(parts.cbegin(), parts.cend(),
                                 [&](const QString &part) { return known.contains(part); }))
        giveUp(QStringLiteral("usage: velmora_tour OUTPUT_DIR [en|es|tray]..."));
    if (parts.isEmpty())
        parts = known;
    QDir output(QString::fromLocal8Bit(argv[1]));
    if (!output.mkpath(QStringLiteral(".")))
        giveUp(QStringLiteral("cannot make %1").arg(output.path()));
    // The style has to be chosen before the first engine loads Qt Quick Controls.
    QQuickStyle::setStyle(QStringLiteral("Material"));
    const QStringList languages = {QStringLiteral("en"), QStringLiteral("es")};
    // Goes through the languages and not the arguments: "es en" still runs English first, and a
    // repeated part runs once.
    for (const QString &language : languages) {
        if (!parts.contains(language))
            continue;
        // Lives for one pass of the loop, so its destructor has cleared the shared instance before
        // the next tour sets its own.
        Tour tour(language, output);
        tour.run();
    }

    // A stand-in service that signs anybody in and fails every catalogue request.
    HttpsTestServer failing;
    // Shared by the sign-in and status replies so that both describe the same account: 540 MiB
    // used of 1 GiB.
    const QByteArray account =
        R"({"id":7,"email":"ana@velmora.test","name":"Ana Demo","is_premium":false,)"
        R"("data_used_bytes":566231040,"data_limit_bytes":1073741824})";
    failing.setReply(
        "POST", QStringLiteral("/auth/login.php"),
        TestReply::json(R"({"success":true,"data":{"token":"tour","user":)" + account + "}}"));
    failing.setReply("GET", QStringLiteral("/user_status.php"),
                     TestReply::json(R"({"success":true,"data":)" + account + "}"));
    // Sign-in and status keep working, so the tour gets past the gate and meets the error in the
    // list.
    failing.setReply("GET", QStringLiteral("/servers.php"),
                     TestReply::json(R"({"success":false,"error":"Internal error"})", 500));
    for (const QString &language : languages) {
        if (!parts.contains(language))
            continue;
        Tour tour(language, output, failing.apiConfig());
        tour.runWithoutCatalogue();
    }
    if (parts.contains(QStringLiteral("tray")))
        shootTrayMenus(output);
    return 0;
}
