// The screenshot tour: every screen and dialog of the desktop client, in English and Spanish,
// rendered offscreen to PNG files. scripts/tour.sh starts the reference service with demo
// accounts and servers and runs this against it:
//
//     velmora_tour OUTPUT_DIR
//
// Environment: VELMORA_API_BASE and VELMORA_CA_FILE (the service), VELMORA_TOUR_FREE_EMAIL,
// VELMORA_TOUR_PREMIUM_EMAIL and VELMORA_TOUR_PASSWORD (its demo accounts).

#include "app/app_context.h"
#include "controller/scripted_tunnel_driver.h"
#include "providers/auth_provider.h"
#include "providers/preferences_store.h"
#include "providers/settings_provider.h"
#include "providers/token_store.h"
#include "providers/vpn_provider.h"
#include "screens/toolkit_translations.h"
#include "screens/tray_menu.h"
#include "screens/velmora_app.h"
#include "support/task_outcome.h"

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
#include <cstdio>

Q_IMPORT_QML_PLUGIN(VelmoraPlugin)

using namespace std::chrono_literals;

namespace {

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
    Tour(QString language, QDir output) : m_language(std::move(language)), m_output(output)
    {
        AppContext::Options options;
        options.preferencesFile = m_dir.filePath(QStringLiteral("prefs.ini"));
        options.keychainService = QStringLiteral("VelmoraVPN-tour-%1").arg(m_language);
        // The tour shows screens; it never installs a tunnel.
        options.makeTunnelDriver = [] { return std::make_unique<ScriptedTunnelDriver>(); };
        m_context = std::make_unique<AppContext>(std::move(options));
        m_context->preferences().setText(QStringLiteral("language"), m_language);
        m_app = std::make_unique<VelmoraApp>(*m_context);
        VelmoraApp::setInstance(m_app.get());
    }

    ~Tour()
    {
        m_engine.reset();
        m_translations.reset();
        runTask(m_context->tokens().remove());
        VelmoraApp::setInstance(nullptr);
    }

    void run()
    {
        load();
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

private:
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
        QObject *screen = find(QStringLiteral("loginScreen"));
        click(item(QStringLiteral("signInButton"), screen));
        settle();
        shoot(QStringLiteral("03-sign-in-field-errors"));

        type(find(QStringLiteral("emailField"), screen), environment("VELMORA_TOUR_FREE_EMAIL"));
        type(find(QStringLiteral("passwordField"), screen), QStringLiteral("not the password"));
        QQuickItem *button = item(QStringLiteral("signInButton"), screen);
        click(button);
        // The service checks the password for a moment: the spinner shows meanwhile.
        waitFor([button] { return !button->isEnabled(); }, "the busy button");
        QTest::qWait(120);
        shoot(QStringLiteral("04-sign-in-busy"));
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
        waitFor([this] { return !find(QStringLiteral("forgotPasswordDialog")); },
                "the dialog to close");
    }

    void registrationScreens()
    {
        click(item(QStringLiteral("signUpLink")));
        QObject *screen = nullptr;
        waitFor([&] { return (screen = find(QStringLiteral("registerScreen"))); },
                "the registration screen");
        waitFor([this] { return !find(QStringLiteral("pages"))->property("busy").toBool(); },
                "the page to settle");
        settle();
        shoot(QStringLiteral("09-register"));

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
        const struct {
            const char *nav;
            const char *file;
        } sections[] = {{"navVpn", "11-shell-vpn"},
                        {"navServers", "12-shell-servers"},
                        {"navSettings", "13-shell-settings"},
                        {"navAccount", "14-shell-account-free"}};
        for (const auto &section : sections) {
            click(item(QLatin1String(section.nav)));
            // Catalogue and latency probes (servers), the account's figures (account).
            QTest::qWait(1500);
            shoot(QLatin1String(section.file));
        }

        runTask(m_context->auth().logout());
        waitFor([this] { return find(QStringLiteral("loginScreen")); }, "the sign-in screen");
        signIn(environment("VELMORA_TOUR_PREMIUM_EMAIL"));
        click(item(QStringLiteral("navAccount")));
        QTest::qWait(1500);
        shoot(QStringLiteral("15-shell-account-premium"));
    }

    void signIn(const QString &email)
    {
        QObject *screen = find(QStringLiteral("loginScreen"));
        type(find(QStringLiteral("emailField"), screen), email);
        type(find(QStringLiteral("passwordField"), screen), environment("VELMORA_TOUR_PASSWORD"));
        click(item(QStringLiteral("signInButton"), screen));
        waitFor([this] { return m_app->gatePage() == VelmoraApp::GatePage::Shell; },
                "the main window");
        // The account's plan and data come with the status refresh after sign-in.
        QTest::qWait(800);
    }

    QObject *find(const QString &name, QObject *under = nullptr) const
    {
        return (under ? under : static_cast<QObject *>(m_window))->findChild<QObject *>(name);
    }

    QQuickItem *item(const QString &name, QObject *under = nullptr) const
    {
        auto *found = qobject_cast<QQuickItem *>(find(name, under));
        if (!found)
            giveUp(QStringLiteral("no %1 on the screen").arg(name));
        return found;
    }

    void click(QQuickItem *target) const
    {
        const QPointF centre = target->mapToScene(QPointF(target->width(), target->height()) / 2);
        QTest::mouseClick(m_window, Qt::LeftButton, Qt::NoModifier, centre.toPoint());
    }

    static void type(QObject *field, const QString &text)
    {
        if (!field || !field->setProperty("text", text))
            giveUp(QStringLiteral("cannot type into a field"));
    }

    template <typename Condition>
    void waitFor(Condition condition, const char *what) const
    {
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
    QTemporaryDir m_dir;
    std::unique_ptr<AppContext> m_context;
    std::unique_ptr<VelmoraApp> m_app;
    std::unique_ptr<QQmlApplicationEngine> m_engine;
    std::unique_ptr<ToolkitTranslations> m_translations;
    QQuickWindow *m_window = nullptr;
};

// The tray menu as a list, for a few typical moments. Its texts are the same in every
// language.
void shootTrayMenus(const QDir &output)
{
    const User free(7, QStringLiteral("demo@velmora.test"), QStringLiteral("Demo"), false,
                    qint64(0.54 * 1073741824), 1073741824);
    const User premium(8, QStringLiteral("premium@velmora.test"), QStringLiteral("Premium"), true,
                       0, 1073741824);
    const struct {
        const char *file;
        TrayMenuState state;
    } moments[] = {
        {"16-tray-idle-free",
         {VpnProvider::AppVpnStage::idle, QStringLiteral("Lisbon Demo"), free}},
        {"17-tray-connecting-free",
         {VpnProvider::AppVpnStage::connecting, QStringLiteral("Madrid Demo"), free}},
        {"18-tray-connected-premium",
         {VpnProvider::AppVpnStage::connected, QStringLiteral("Frankfurt Demo"), premium}},
        {"19-tray-error-signed-out", {VpnProvider::AppVpnStage::error, std::nullopt, std::nullopt}},
    };
    for (const auto &moment : moments) {
        const QList<TrayMenuItem> items = TrayMenu::build(moment.state);
        const int rowHeight = 30;
        QImage image(340, 24 + rowHeight * int(items.size()), QImage::Format_ARGB32);
        image.fill(QColor(0x2b, 0x2b, 0x2b));
        QPainter painter(&image);
        QFont font = painter.font();
        font.setPixelSize(14);
        painter.setFont(font);
        int y = 12;
        for (const TrayMenuItem &entry : items) {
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
    if (argc != 2)
        giveUp(QStringLiteral("usage: velmora_tour OUTPUT_DIR"));
    QDir output(QString::fromLocal8Bit(argv[1]));
    if (!output.mkpath(QStringLiteral(".")))
        giveUp(QStringLiteral("cannot make %1").arg(output.path()));
    QQuickStyle::setStyle(QStringLiteral("Material"));
    for (const QString language : {QStringLiteral("en"), QStringLiteral("es")}) {
        Tour tour(language, output);
        tour.run();
    }
    shootTrayMenus(output);
    return 0;
}
