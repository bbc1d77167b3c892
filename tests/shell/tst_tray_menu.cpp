#include "controller/controller_test_support.h"
#include "providers/auth_provider.h"
#include "screens/tray_menu.h"
#include "support/account_replies.h"

#include <QSignalSpy>
#include <QTest>

using namespace Qt::StringLiterals;

namespace {

constexpr qint64 Gb = 1073741824;

// A free account with `remaining` bytes of its 1 GB left.
User freeUser(qint64 remaining)
{
    return User(1, u"ana@example.com"_s, u"Ana"_s, false, Gb - remaining, Gb);
}

User premiumUser()
{
    return User(1, u"ana@example.com"_s, u"Ana"_s, true, 0, Gb);
}

// One line per item: "key|label" with "|off" for disabled items, "-" for separators.
QStringList describe(const QList<TrayMenuItem> &items)
{
    QStringList lines;
    for (const TrayMenuItem &item : items) {
        if (item.kind == TrayMenuItem::Kind::Separator) {
            lines << (item.disabled && item.key.isEmpty() && item.label.isEmpty()
                          ? u"-"_s
                          : u"bad separator"_s);
            continue;
        }
        lines << item.key + u'|' + item.label + (item.disabled ? u"|off"_s : QString());
    }
    return lines;
}

// The account the tray's session signs in as.
AccountReplies::Account account(bool premium, qint64 used)
{
    AccountReplies::Account account;
    account.id = 4;
    account.premium = premium;
    return account.withUsage(used, Gb);
}

// The controller rig plus a session on the same backend, and a tray menu over both whose
// window and exit hooks are recorded.
// Tunnel polls are 100 ms apart, so a connect stays in its waiting stage long enough to act
// on it. The latency probes keep the product's own limit: a loaded machine must not turn a
// refused probe into "no answer" and so change which server is best.
VpnTiming trayTiming()
{
    VpnTiming timing = fastTimingWithProductProbes();
    timing.connectPollInterval = 100ms;
    return timing;
}

struct TrayRig : ControllerRig {
    TrayRig() : ControllerRig(trayTiming())
    {
        auth = std::make_unique<AuthProvider>(*api, *store, *tokens);
        runTask(auth->init());
        backend.setReply("POST", AccountReplies::LogoutPath,
                         TestReply::json(R"({"success":true})"));
        menu = std::make_unique<TrayMenu>(*vpn, *auth, *settings,
                                          TrayMenu::Hooks{[this] { ++windowShown; },
                                                          [this](int code) {
                                                              exitCode = code;
                                                              disconnectsAtExit =
                                                                  driver.count(u"disconnect"_s);
                                                          }});
    }

    // Signs in, then lets the status refresh that follows a sign-in land.
    bool signIn(bool premium, qint64 used)
    {
        return AccountReplies::signInThrough(*auth, backend, account(premium, used), u"tok-tray"_s);
    }

    // The backend reports new usage and the session picks it up.
    bool reportUsage(qint64 used)
    {
        backend.setReply("GET", AccountReplies::StatusPath,
                         AccountReplies::statusReply(account(false, used)));
        runTask(auth->refreshStatus());
        return auth->user() && auth->user()->dataUsedBytes() == used;
    }

    std::unique_ptr<AuthProvider> auth;
    std::unique_ptr<TrayMenu> menu;
    int windowShown = 0;
    std::optional<int> exitCode;
    int disconnectsAtExit = -1;
};

} // namespace

// The tray menu's contents, the rule that decides when it is rebuilt, and its click actions,
// against the real session and controller (HTTPS backend on loopback, scripted tunnel).
class TestTrayMenu final : public QObject {
    Q_OBJECT

private slots:
    void menuTable_data();
    void menuTable();
    void rebuildsFollowTenthsOfAGigabyte();
    void rebuildsFollowStageServerAndSession();
    void quit_data();
    void quit();
    void connectFromTray_data();
    void connectFromTray();
    void disconnectLeavesTheWindowAlone();
};

void TestTrayMenu::menuTable_data()
{
    QTest::addColumn<Stage>("stage");
    QTest::addColumn<std::optional<QString>>("server");
    QTest::addColumn<std::optional<User>>("user");
    QTest::addColumn<QStringList>("expected");

    const std::optional<QString> madrid(u"Madrid #2"_s);
    const std::optional<QString> noServer;
    const std::optional<User> nobody;
    const auto menu = [](std::initializer_list<QString> items) { return QStringList(items); };

    QTest::newRow("connected, server, free half a GB")
        << Stage::connected << madrid << std::optional<User>(freeUser(Gb / 2))
        << menu({u"status|● Connected · Madrid #2|off"_s, u"data|◈ 0.50 GB remaining|off"_s, u"-"_s,
                 u"disconnect|Disconnect VPN"_s, u"-"_s, u"show|Open Velmora VPN"_s, u"-"_s,
                 u"quit|Quit"_s});
    QTest::newRow("connected, no server: trailing blank")
        << Stage::connected << noServer << nobody
        << menu({u"status|● Connected · |off"_s, u"-"_s, u"disconnect|Disconnect VPN"_s, u"-"_s,
                 u"show|Open Velmora VPN"_s, u"-"_s, u"quit|Quit"_s});
    QTest::newRow("idle, server") << Stage::idle << madrid << std::optional<User>(premiumUser())
                                  << menu({u"status|○ Disconnected|off"_s,
                                           u"data|★ Premium · Unlimited data|off"_s, u"-"_s,
                                           u"connect|Connect to Madrid #2"_s, u"-"_s,
                                           u"show|Open Velmora VPN"_s, u"-"_s, u"quit|Quit"_s});
    QTest::newRow("idle, no server, nothing left")
        << Stage::idle << noServer << std::optional<User>(freeUser(0))
        << menu({u"status|○ Disconnected|off"_s, u"data|◈ 0.00 GB remaining|off"_s, u"-"_s,
                 u"connect|Connect VPN"_s, u"-"_s, u"show|Open Velmora VPN"_s, u"-"_s,
                 u"quit|Quit"_s});
    QTest::newRow("connecting: neither connect nor disconnect")
        << Stage::connecting << madrid << std::optional<User>(freeUser(Gb))
        << menu({u"status|◌ Connecting...|off"_s, u"data|◈ 1.00 GB remaining|off"_s, u"-"_s, u"-"_s,
                 u"show|Open Velmora VPN"_s, u"-"_s, u"quit|Quit"_s});
    QTest::newRow("disconnecting offers connect")
        << Stage::disconnecting << madrid << nobody
        << menu({u"status|◌ Disconnecting...|off"_s, u"-"_s, u"connect|Connect to Madrid #2"_s,
                 u"-"_s, u"show|Open Velmora VPN"_s, u"-"_s, u"quit|Quit"_s});
    QTest::newRow("error offers connect again")
        << Stage::error << noServer << std::optional<User>(freeUser(Gb / 4))
        << menu({u"status|✕ VPN Error|off"_s, u"data|◈ 0.25 GB remaining|off"_s, u"-"_s,
                 u"connect|Connect VPN"_s, u"-"_s, u"show|Open Velmora VPN"_s, u"-"_s,
                 u"quit|Quit"_s});
}

void TestTrayMenu::menuTable()
{
    QFETCH(Stage, stage);
    QFETCH(std::optional<QString>, server);
    QFETCH(std::optional<User>, user);
    QFETCH(QStringList, expected);

    QCOMPARE(describe(TrayMenu::build({stage, server, user})), expected);
    // The exact symbols, spelt out once.
    QCOMPARE(TrayMenu::statusLabel(Stage::connected, std::nullopt), u"\u25CF Connected \u00B7 "_s);
    QCOMPARE(TrayMenu::statusLabel(Stage::idle, server), u"\u25CB Disconnected"_s);
    QCOMPARE(TrayMenu::statusLabel(Stage::connecting, server), u"\u25CC Connecting..."_s);
    QCOMPARE(TrayMenu::statusLabel(Stage::error, server), u"\u2715 VPN Error"_s);
    QCOMPARE(TrayMenu::dataLabel(premiumUser()), u"\u2605 Premium \u00B7 Unlimited data"_s);
    QCOMPARE(TrayMenu::dataLabel(freeUser(0)), u"\u25C8 0.00 GB remaining"_s);
}

void TestTrayMenu::rebuildsFollowTenthsOfAGigabyte()
{
    TrayRig rig;
    const auto used = [](double remainingGb) { return Gb - qint64(remainingGb * double(Gb)); };
    const auto dataLine = [&] { return describe(rig.menu->items()).value(1); };

    QVERIFY(rig.signIn(false, used(0.52)));
    QVERIFY(rig.menu->takeChange()); // the first change always rebuilds
    QCOMPARE(dataLine(), u"data|◈ 0.52 GB remaining|off"_s);
    QCOMPARE(rig.menu->snapshot().dataKey, std::optional<QString>(u"0.5"_s));

    // 0.46 GB still has the key 0.5: no rebuild, so the shown menu keeps 0.52.
    QVERIFY(rig.reportUsage(used(0.46)));
    QVERIFY(!rig.menu->takeChange());
    QCOMPARE(rig.menu->snapshot().dataKey, std::optional<QString>(u"0.5"_s));

    QVERIFY(rig.reportUsage(used(0.44)));
    QVERIFY(rig.menu->takeChange());
    QCOMPARE(rig.menu->snapshot().dataKey, std::optional<QString>(u"0.4"_s));
    QCOMPARE(dataLine(), u"data|◈ 0.44 GB remaining|off"_s);
}

void TestTrayMenu::rebuildsFollowStageServerAndSession()
{
    TrayRig rig;
    QVERIFY(rig.menu->takeChange());  // empty snapshot -> signed out, idle
    QVERIFY(!rig.menu->takeChange()); // nothing changed
    QCOMPARE(rig.menu->snapshot().premium, std::nullopt);
    QCOMPARE(rig.menu->snapshot().dataKey, std::nullopt);

    QVERIFY(rig.signIn(false, 0));
    QVERIFY(rig.menu->takeChange());
    QCOMPARE(rig.menu->snapshot().premium, std::optional<bool>(false));

    rig.vpn->selectServer(server(7));
    QVERIFY(rig.menu->takeChange());
    QCOMPARE(rig.menu->snapshot().serverName, std::optional<QString>(u"Server 7"_s));

    rig.connectUp(7);
    QVERIFY(rig.menu->takeChange());
    QCOMPARE(rig.menu->snapshot().connected, std::optional<bool>(true));
    // Statistics ticks notify every tick without changing what the menu shows.
    const qsizetype stagesBefore = rig.stages.size();
    QTRY_VERIFY_WITH_TIMEOUT(rig.stages.size() > stagesBefore + 2, 10000);
    QVERIFY(!rig.menu->takeChange());

    runTask(rig.vpn->disconnect());
    QVERIFY(rig.menu->takeChange());
    runTask(rig.auth->logout());
    QVERIFY(rig.menu->takeChange());
    QCOMPARE(rig.menu->snapshot().premium, std::nullopt);
}

void TestTrayMenu::quit_data()
{
    QTest::addColumn<QString>("stage");
    QTest::addColumn<int>("disconnects"); // by the quit action itself

    QTest::newRow("connected: tunnel removed first") << u"connected"_s << 1;
    QTest::newRow("connecting: tunnel removed first") << u"connecting"_s << 1;
    QTest::newRow("idle: at once") << u"idle"_s << 0;
    QTest::newRow("error: at once") << u"error"_s << 0;
    QTest::newRow("disconnecting: at once") << u"disconnecting"_s << 0;
}

void TestTrayMenu::quit()
{
    QFETCH(QString, stage);
    QFETCH(int, disconnects);

    TrayRig rig;
    if (stage == u"connected"_s) {
        rig.connectUp(7);
    } else if (stage == u"connecting"_s) {
        // Installed, waiting for the tunnel to come up.
        rig.serveDetail(7);
        rig.vpn->requestConnect(server(7), rig.settings.get());
        QTRY_COMPARE(rig.driver.count(u"connect"_s), 1);
        QCOMPARE(rig.vpn->stage(), Stage::connecting);
    } else if (stage == u"error"_s) {
        rig.serveDetail(7);
        rig.driver.connectError = u"Tunnel refused"_s;
        runTask(rig.vpn->connectToServer(server(7), rig.settings.get()));
        QCOMPARE(rig.vpn->stage(), Stage::error);
    } else if (stage == u"disconnecting"_s) {
        rig.connectUp(7);
        rig.driver.disconnectDelay = 300ms;
        rig.vpn->requestDisconnect();
        QCOMPARE(rig.vpn->stage(), Stage::disconnecting);
    }

    const int before = rig.driver.count(u"disconnect"_s);
    runTask(rig.menu->activate(u"quit"_s));
    QCOMPARE(rig.exitCode, std::optional<int>(0));
    QCOMPARE(rig.disconnectsAtExit - before, disconnects);
    QCOMPARE(rig.windowShown, 0);
    if (stage == u"connected"_s || stage == u"connecting"_s)
        QCOMPARE(rig.vpn->stage(), Stage::idle);
    // The earlier operation finishes before teardown: a superseded connect at its next poll,
    // a removal when the driver answers.
    QTRY_VERIFY_WITH_TIMEOUT(rig.vpn->settled(), 10000);
    QCOMPARE(rig.vpn->stage(), stage == u"error"_s ? Stage::error : Stage::idle);
}

void TestTrayMenu::connectFromTray_data()
{
    QTest::addColumn<bool>("selected");        // a server chosen beforehand (id 9)
    QTest::addColumn<QByteArray>("catalogue"); // "" for a catalogue that fails to load
    QTest::addColumn<qint64>("connectsTo");    // 0: no connection is started
    QTest::addColumn<int>("catalogueLoads");

    QTest::newRow("selected server") << true << QByteArray("[]") << qint64(9) << 0;
    QTest::newRow("no selection, empty catalogue: load, then best")
        << false << ("[" + serverJson(5, 3, 40) + "," + serverJson(6, 3, 15) + "]") << qint64(6)
        << 1;
    QTest::newRow("every server full")
        << false << ("[" + serverJson(5, 100) + "]") << qint64(0) << 1;
    QTest::newRow("catalogue fails") << false << QByteArray() << qint64(0) << 3;
}

void TestTrayMenu::connectFromTray()
{
    QFETCH(bool, selected);
    QFETCH(QByteArray, catalogue);
    QFETCH(qint64, connectsTo);
    QFETCH(int, catalogueLoads);

    TrayRig rig;
    if (catalogue.isEmpty()) {
        rig.backend.setReply("GET", u"/servers.php"_s, TestReply::json("{}", 500));
    } else {
        rig.catalogueReply = TestReply::json(envelope(catalogue));
        rig.serveDetail(6);
        rig.serveDetail(9);
    }
    if (selected)
        rig.vpn->selectServer(server(9));
    rig.driver.stateScript = {TunnelDriver::State::connected};
    rig.driver.state = TunnelDriver::State::connected;

    runTask(rig.menu->activate(u"connect"_s));
    QCOMPARE(rig.windowShown, 1); // in every case
    QCOMPARE(rig.catalogueRequests(), catalogueLoads);
    if (connectsTo) {
        QCOMPARE(rig.vpn->selectedServer()->id(), connectsTo);
        QTRY_COMPARE_WITH_TIMEOUT(rig.vpn->stage(), Stage::connected, 10000);
        QCOMPARE(rig.driver.count(u"connect"_s), 1);
    } else {
        // No connect may start: a negative check, so a short wait for one that must not come.
        QTest::qWait(100);
        QCOMPARE(rig.driver.count(u"connect"_s), 0);
        QCOMPARE(rig.vpn->stage(), Stage::idle);
    }
}

void TestTrayMenu::disconnectLeavesTheWindowAlone()
{
    TrayRig rig;
    rig.connectUp(7);
    runTask(rig.menu->activate(u"disconnect"_s));
    QCOMPARE(rig.vpn->stage(), Stage::idle);
    QCOMPARE(rig.driver.count(u"disconnect"_s), 1);
    QCOMPARE(rig.windowShown, 0);

    runTask(rig.menu->activate(u"somethingElse"_s));
    runTask(rig.menu->activate(u"show"_s));
    QCOMPARE(rig.windowShown, 1);
    QCOMPARE(rig.exitCode, std::nullopt);
}

QTEST_GUILESS_MAIN(TestTrayMenu)
#include "tst_tray_menu.moc"
