/*
 * Runs the command-line client inside the test process and checks its exit status, both output
 * streams and the calls that reach the tunnel driver. A test function gets a fresh `CliRig`, which
 * holds the HTTPS server, the store, the scripted driver and the `AppContext` joining them. A test
 * first shapes this state (session, catalogue, canned replies, a tunnel left up), then sends one
 * command line through `run()` and compares the `Outcome`. The server's handlers read the rig's
 * fields when a request arrives, so changes made after construction still count. Set-up goes
 * through the same context as the command, so the session must be restored before the command
 * starts.
 */
#include "app/app_context.h"
#include "cli/command_line_client.h"
#include "controller/controller_test_support.h"
#include "core/diagnostics.h"
#include "providers/auth_provider.h"
#include "support/account_replies.h"

#include <QCoreApplication>
#include <QJsonDocument>
#include <QJsonObject>
#include <QRegularExpression>
#include <QSignalSpy>

using namespace Qt::StringLiterals;

namespace {

// Tests compare whole lists of lines, so this must match the client's text character for
// character.
const QString NotSignedIn = u"Not signed in. Sign in with: velmoravpn login EMAIL"_s;
const QString SettingsUsage = u"Usage: see velmoravpn --help (settings ...)"_s;

// One catalogue entry as the service sends it; QJsonDocument escapes what the name holds.
QByteArray catalogueEntry(qint64 id, const QString &name, qint64 connectedUsers = 3,
                          bool premium = false, const QString &city = u"Madrid"_s)
{
    // The user count is what makes a server full here: the expected tables show 3 users as Free,
    // and 100 or 120 as Full. The address is loopback, so latency probes stay on this machine.
    const QJsonObject server{{u"id"_s, id},
                             {u"name"_s, name},
                             {u"country"_s, u"Spain"_s},
                             {u"country_code"_s, u"es"_s},
                             {u"city"_s, city},
                             {u"ip_address"_s, u"127.0.0.1"_s},
                             {u"port"_s, 51820},
                             {u"protocol"_s, u"udp"_s},
                             {u"ping"_s, 20},
                             {u"load"_s, 10},
                             {u"is_premium"_s, premium},
                             {u"connected_users"_s, connectedUsers}};
    // The same bytes serve as an element of the catalogue reply and, in `tunnelLeftUp()`, as the
    // stored selected server.
    return QJsonDocument(server).toJson(QJsonDocument::Compact);
}

// The message may hold raw control characters. QJsonDocument writes them as JSON escapes, so the
// reply stays valid JSON and the client gets them back after parsing.
QByteArray failureEnvelope(const QString &message)
{
    return QJsonDocument(QJsonObject{{u"success"_s, false}, {u"message"_s, message}})
        .toJson(QJsonDocument::Compact);
}

// Figures that depend on the clock or on how fast loopback refuses a probe, made fixed.
QStringList steady(QStringList lines)
{
    // A duration such as 00:01:05 becomes hh:mm:ss, and 0ms becomes Nms. Just the matched figure
    // is replaced: the spaces that pad a column stay as printed and are still compared.
    static const QRegularExpression duration(u"\\d\\d:\\d\\d:\\d\\d"_s);
    static const QRegularExpression latency(u"\\b\\d+ms"_s);
    for (QString &line : lines)
        line.replace(duration, u"hh:mm:ss"_s).replace(latency, u"Nms"_s);
    return lines;
}

} // namespace

// The command-line client on an AppContext of its own: the service is an HTTPS server on
// loopback, the tunnel a scripted driver, the store a temporary file, the language English.
// A foreground connection is ended as soon as its tunnel is up, as a Ctrl-C there would.
struct CliRig {
    // The id goes both into the account the service reports and into the stored session, so the
    // two describe one user.
    static constexpr qint64 UserId = 42;
    static inline const QString Password = u"secret-pass-1"_s;

    // The status starts at -1, a value no test expects, so a command that yields no result cannot
    // pass for a success or for a known failure.
    struct Outcome {
        int status = -1;
        QStringList out;
        QStringList err;
    };

    // The handlers capture the rig and look up `account`, `catalogue` and `detailReplies` on
    // arrival of a request. A test can therefore change these fields after construction, up to the
    // moment its command asks for them.
    CliRig()
    {
        // The preferences belong to the context, which does not exist before this call.
        reopen();
        // Written once here and not in `reopen()`, so a language chosen by a command survives into
        // the next run. The "language es" row depends on that.
        context->preferences().setText(u"language"_s, u"en"_s);

        backend.setHandler("GET", u"/user_status.php"_s, [this](const RecordedRequest &) {
            return TestReply::json(envelope(account));
        });
        // One path answers two requests: without a query it gives the whole catalogue, with `id=N`
        // the details of one server.
        backend.setHandler("GET", u"/servers.php"_s, [this](const RecordedRequest &request) {
            if (request.query.isEmpty()) {
                QByteArray list = "[";
                // A comma goes before each entry but the first, so three entries give `[a,b,c]`
                // and an empty catalogue gives `[]`.
                for (qsizetype i = 0; i < catalogue.size(); ++i)
                    list += (i ? "," : "") + catalogue.at(i);
                return TestReply::json(envelope(list + "]"));
            }
            // Skips the three characters of `id=`, so `id=2` gives 2. The prefix itself is not
            // checked, and text that is no number gives 0.
            const qint64 id = request.query.mid(3).toLongLong();
            // A reply set by a test wins over the generated one below. The catalogue request is
            // not affected, so a server can be listed and still refuse its details.
            if (const auto it = detailReplies.find(id); it != detailReplies.end())
                return it->second;
            // Details are made up for whatever id is asked, in the catalogue or not. The "No
            // servers match" expected for id 99 therefore cannot come from this handler.
            return TestReply::json(envelope(
                serverJson(id, 3, 20, "127.0.0.1", ",\"wg_config\":" + jsonString(SampleConfig))));
        });
        backend.setReply("POST", u"/usage_report.php"_s,
                         TestReply::json(envelope(R"({"allowed":true})")));
        backend.setReply("POST", u"/auth/logout.php"_s, TestReply::json(R"({"success":true})"));
    }

    // The body runs while the members are still alive, so the controller can finish its work
    // against a live server before anything is destroyed.
    ~CliRig() { close(); }

    // A new context on the same store, as the next run of the program gets it.
    void reopen()
    {
        // The old context goes first, so two contexts are not open on the same preferences file
        // and credential entry.
        close();
        AppContext::Options options;
        options.api = backend.apiConfig();
        options.preferencesFile = dir.filePath(u"prefs.ini"_s);
        // The process id keeps test processes running side by side from sharing a credential
        // entry.
        options.keychainService = u"velmora-test-cli-%1"_s.arg(QCoreApplication::applicationPid());
        // Probe figures show in the output: the product's probe limits, so a loaded machine
        // cannot turn a loopback refusal into "no answer".
        options.timing = fastTimingWithProductProbes();
        // The context takes ownership of the driver, and the rig keeps a plain pointer to script
        // it and read its calls. The pointer is taken before the move and stays valid, since
        // moving a unique_ptr does not move the object it owns.
        options.makeTunnelDriver = [this] {
            auto made = std::make_unique<ScriptedTunnelDriver>();
            made->connectBringsUp = true;
            driver = made.get();
            return std::unique_ptr<TunnelDriver>(std::move(made));
        };
        context = std::make_unique<AppContext>(std::move(options));
        // The returned provider is not used. Tests dereference `driver` as soon as the rig exists,
        // and it stays null until the factory above has run.
        context->vpn();
    }

    // Nothing the client started may be left waiting on the service or the tunnel.
    void close()
    {
        // The first `reopen()`, called by the constructor, comes here with no context yet.
        if (!context)
            return;
        // A removal that failed leaves the controller at "disconnecting", with nothing running.
        const bool removalFailed = driver && driver->disconnectThrows;
        // Waits up to ten seconds. Running out of time gives a warning and teardown goes on, so
        // the test's own verdict stands. After a scripted removal failure the wait is skipped,
        // because the stage would not leave "disconnecting".
        if (!removalFailed && !QTest::qWaitFor([this] { return settled(context->vpn()); }, 10000))
            qWarning("The connection controller was still busy at teardown");
        // The token is kept under the credential service name, not in the temporary folder, so
        // deleting the folder would not remove it. This must come before the reset, as the token
        // store is reached through the context. It also means that a context made by `reopen()`
        // starts without a token.
        runTask(context->tokens().remove());
        context.reset();
        // The driver died with its context. A null pointer keeps a later `close()` from reading
        // `disconnectThrows` through a dangling one.
        driver = nullptr;
    }

    // Both idle and connected count as settled, so a test may end with its tunnel up. Just the two
    // passing stages and the two background jobs hold teardown back.
    static bool settled(const VpnProvider &vpn)
    {
        return !vpn.isLoadingServers() && !vpn.isMeasuringPings() &&
               vpn.stage() != Stage::connecting && vpn.stage() != Stage::disconnecting;
    }

    // Builds the account for both sides, the stored session and the service's reply, so that the
    // status refresh brings back the same figures that were restored.
    static AccountReplies::Account cliAccount(const QString &email, const QString &name,
                                              bool premium, qint64 used)
    {
        AccountReplies::Account account;
        account.id = UserId;
        account.email = email;
        account.name = name;
        account.premium = premium;
        return account.withUsage(used);
    }
    static QByteArray accountJson(const QString &email, const QString &name, bool premium,
                                  qint64 used)
    {
        return AccountReplies::userJson(cliAccount(email, name, premium, used));
    }

    // A session as an earlier sign-in left it (token kept, account in the store), restored
    // as the desktop client restores it before it answers a command.
    void signIn(bool premium = false, qint64 used = 536870912,
                const QString &email = u"ana@example.com"_s, const QString &name = u"Ana"_s)
    {
        // Set before the restore below, because the refresh it starts fetches this account from
        // the server.
        account = accountJson(email, name, premium, used);
        QVERIFY(AccountReplies::storeSession(*context, cliAccount(email, name, premium, used),
                                             u"tok-cli-5d1e"_s));
        // The spy has to exist before `init()`: signals sent earlier would not be counted, and the
        // wait for two changes below could then run out.
        QSignalSpy changes(&context->auth(), &AuthProvider::changed);
        runTask(context->settings().init());
        runTask(context->auth().init());
        QVERIFY(context->auth().hasUser());
        // The status refresh that the restore starts lands before any command runs.
        QVERIFY(QTest::qWaitFor([&] { return changes.count() >= 2; }, 5000));
    }

    // A tunnel of ours left up by an earlier run, on `server`, with these counters.
    void tunnelLeftUp(const QByteArray &server, TunnelStats stats)
    {
        // Puts the driver and the store into the state an earlier run would leave, without calling
        // connect. The driver's count of connect calls therefore stays 0, which the status and
        // disconnect tests check.
        driver->state = TunnelDriver::State::connected;
        driver->stats = stats;
        context->preferences().setText(u"vpn_selected_server"_s, QString::fromUtf8(server));
        // 65 seconds ago, which reads as 00:01:05 or slightly more by the time it is printed.
        // Tests that compare it pass the lines through `steady()`.
        context->preferences().setInteger(u"vpn_connected_since"_s,
                                          QDateTime::currentMSecsSinceEpoch() - 65000);
        // With both bases at zero the status test expects the driver's counters unchanged: 3145728
        // bytes received as 3.00 MB, 1024 sent as 1.0 KB.
        context->preferences().setInteger(u"vpn_base_rx"_s, 0);
        context->preferences().setInteger(u"vpn_base_tx"_s, 0);
    }

    // Makes a new client for the command on the rig's current context, so what one command leaves
    // in that context is there for the next.
    Outcome run(QStringList arguments)
    {
        Outcome outcome;
        // The order of the callbacks matters: standard output, standard error, then the password
        // prompt, which is answered at once with `Password`. The first two write into the local
        // `outcome`, which is valid because `runTask()` finishes the command before this function
        // returns.
        CommandLineClient::Io io{[&outcome](const QString &line) { outcome.out << line; },
                                 [&outcome](const QString &line) { outcome.err << line; },
                                 [](const QString &) { return std::optional<QString>(Password); }};
        CommandLineClient client(*context, std::move(io));
        // Stops come from `requestStop()` below, not from signals sent to the test process.
        client.setListensToProcessSignals(false);
        VpnProvider *vpn = &context->vpn();
        // Without this a foreground connect would hold the test until something else stopped it.
        // The client is the connection's context object: the provider outlives it, and Qt drops
        // the connection when the client is destroyed. The lambda does not look at which command
        // is running, and the status test still expects the tunnel to stay up.
        QObject::connect(vpn, &VpnProvider::changed, &client, [vpn, &client] {
            if (vpn->stage() == Stage::connected)
                client.requestStop();
        });
        outcome.status = runTask(client.run(std::move(arguments))).value.value_or(-1);
        return outcome;
    }

    // Members are destroyed in reverse order, so the context goes before the server it talks to
    // and before the folder that holds its preferences file.
    QTemporaryDir dir;
    HttpsTestServer backend;
    ScriptedTunnelDriver *driver = nullptr; // owned by the context
    std::unique_ptr<AppContext> context;
    // The same values as the defaults of `signIn()`. 536870912 bytes are 512 MB, which the status
    // test expects as half of a 1.00 GB allowance.
    QByteArray account = accountJson(u"ana@example.com"_s, u"Ana"_s, false, 536870912);
    // Server 2 free, server 3 full, server 4 premium and full: server 2 is the best one
    // whatever the probes on loopback measure, for any account.
    QList<QByteArray> catalogue = {catalogueEntry(2, u"Server 2"_s),
                                   catalogueEntry(3, u"Server 3"_s, 120),
                                   catalogueEntry(4, u"Server 4"_s, 100, true)};
    // Replies to `id=N` requests, keyed by server id. An id that is absent gets the generated
    // success reply with a tunnel configuration.
    std::map<qint64, TestReply> detailReplies;
};

// Qt Test pairs each `_data` function with the slot of the same name and runs that slot once per
// row, with `init()` before and `cleanup()` after. The slots `connect` and `disconnect` hide the
// QObject functions of those names, so code in this class has to write `QObject::connect` in full.
class TestCommandLineClient final : public QObject {
    Q_OBJECT

private slots:
    void init();
    void cleanup();

    void printable_data();
    void printable();

    void usageErrors_data();
    void usageErrors();
    void signedOut_data();
    void signedOut();
    void status_data();
    void status();
    void servers();
    void connect_data();
    void connect();
    void disconnect_data();
    void disconnect();
    void settings_data();
    void settings();
    void outsideTextReachesTerminalPlain_data();
    void outsideTextReachesTerminalPlain();

private:
    CliRig::Outcome run(const QStringList &arguments);

    std::unique_ptr<CliRig> m_rig;
};

// Runs before every row, so a catalogue, session or setting changed by one row does not reach the
// next.
void TestCommandLineClient::init()
{
    m_rig = std::make_unique<CliRig>();
}

// Qt Test calls this after a failed row too, so the token is removed and the controller given time
// to settle in that case as well.
void TestCommandLineClient::cleanup()
{
    m_rig.reset();
}

CliRig::Outcome TestCommandLineClient::run(const QStringList &arguments)
{
    return m_rig->run(arguments);
}

// Just the control character goes, not the sequence it begins: ESC followed by `[31m` leaves
// `[31m` as plain text. The rows cover the one-character C1 forms as well as those introduced by
// ESC.
void TestCommandLineClient::printable_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("shown");

    QTest::newRow("plain") << u"Madrid, Spain · 20ms"_s << u"Madrid, Spain · 20ms"_s;
    QTest::newRow("colour") << u"\x1b[31mRed\x1b[0m"_s << u"[31mRed[0m"_s;
    QTest::newRow("title and bell") << u"\x1b]0;owned\x07Name"_s << u"]0;ownedName"_s;
    QTest::newRow("8-bit CSI") << u"a\u009b2Jb"_s << u"a2Jb"_s;
    QTest::newRow("other C1") << u"a\u0085b\u0090c\u009dd\u009ce"_s << u"abcde"_s;
    // NUL is added as a QChar of its own. The outer QString gives the sum the column's type even
    // where `+` yields a string builder.
    QTest::newRow("DEL, NUL, backspace") << QString(u"a\x7f"_s + QChar(0) + u"b\bc"_s) << u"abc"_s;
    // Left in place, the return would send the cursor to the start of the line, and the nine
    // letters of "Connected" would cover the eight characters of "Server 1".
    QTest::newRow("carriage return") << u"Server 1\rConnected"_s << u"Server 1Connected"_s;
    // A tab becomes a space instead of vanishing, so the words on either side stay apart.
    QTest::newRow("tab") << u"a\tb"_s << u"a b"_s;
    // U+202E would make a terminal that supports it show the following letters from right to left,
    // so the name would read differently from what it holds.
    QTest::newRow("bidi override") << u"exe.\u202eevil\u202c"_s << u"exe.evil"_s;
    QTest::newRow("bidi isolates") << u"\u2066a\u2067b\u2068c\u2069"_s << u"abc"_s;
    // The client's own messages of several lines keep their line breaks.
    QTest::newRow("line feed") << u"Servidor Premium\nEste servidor"_s
                               << u"Servidor Premium\nEste servidor"_s;
    // A flag is two characters beyond U+FFFF, stored in a QString as surrogate pairs. Neither half
    // may be taken for a control character.
    QTest::newRow("flag and accents")
        << u"\U0001F1EA\U0001F1F8 Málaga"_s << u"\U0001F1EA\U0001F1F8 Málaga"_s;
}

void TestCommandLineClient::printable()
{
    QFETCH(QString, text);
    QFETCH(QString, shown);
    QCOMPARE(printableText(text), shown);
}

void TestCommandLineClient::usageErrors_data()
{
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<bool>("signedIn");
    QTest::addColumn<QString>("error");

    // Taken from the client itself, so rewording the help does not break these rows.
    const QString help = CommandLineClient::helpText();
    QTest::newRow("nothing") << QStringList() << false << help;
    // Signed in, to show that a mistake is reported as one even when a session is there to act on.
    QTest::newRow("unknown command") << QStringList{u"stauts"_s} << true << help;
    QTest::newRow("login without e-mail")
        << QStringList{u"login"_s} << false << u"Usage: velmoravpn login EMAIL"_s;
    QTest::newRow("register without name")
        << QStringList{u"register"_s, u"ana@example.com"_s} << false
        << u"Usage: velmoravpn register EMAIL NAME..."_s;
    QTest::newRow("connect to two servers") << QStringList{u"connect"_s, u"1"_s, u"2"_s} << true
                                            << u"Usage: velmoravpn connect [ID | NAME | best]"_s;
    QTest::newRow("settings key alone")
        << QStringList{u"settings"_s, u"dns"_s} << false << SettingsUsage;
    QTest::newRow("settings, three words")
        << QStringList{u"settings"_s, u"dns"_s, u"google"_s, u"now"_s} << false << SettingsUsage;
    QTest::newRow("unknown DNS") << QStringList{u"settings"_s, u"dns"_s, u"quad9"_s} << false
                                 << SettingsUsage;
    QTest::newRow("auto-connect maybe")
        << QStringList{u"settings"_s, u"auto-connect"_s, u"maybe"_s} << false << SettingsUsage;
    QTest::newRow("auto-reconnect yes")
        << QStringList{u"settings"_s, u"auto-reconnect"_s, u"yes"_s} << false << SettingsUsage;
    // A name is a mistake in usage, while a number that matches no server is a failure: the
    // settings test expects "No servers match" with status 1 for 99.
    QTest::newRow("auto-connect-server name")
        << QStringList{u"settings"_s, u"auto-connect-server"_s, u"Madrid"_s} << true
        << SettingsUsage;
    QTest::newRow("language fr") << QStringList{u"settings"_s, u"language"_s, u"fr"_s} << false
                                 << SettingsUsage;
    QTest::newRow("unknown setting")
        << QStringList{u"settings"_s, u"colour"_s, u"red"_s} << false << SettingsUsage;
}

void TestCommandLineClient::usageErrors()
{
    QFETCH(QStringList, arguments);
    QFETCH(bool, signedIn);
    QFETCH(QString, error);
    if (signedIn)
        m_rig->signIn();

    const CliRig::Outcome outcome = run(arguments);
    // The cast is needed because QCOMPARE wants both sides of one type, and the outcome holds an
    // int.
    QCOMPARE(outcome.status, int(CommandLineClient::UsageError));
    // One element, even for the help with its many lines: the client has to hand over the text in
    // a single call.
    QCOMPARE(outcome.err, QStringList{error});
    QCOMPARE(outcome.out, QStringList());
    QCOMPARE(m_rig->driver->calls, QStringList());
}

void TestCommandLineClient::signedOut_data()
{
    QTest::addColumn<QStringList>("arguments");
    QTest::newRow("status") << QStringList{u"status"_s};
    QTest::newRow("servers") << QStringList{u"servers"_s};
    QTest::newRow("connect") << QStringList{u"connect"_s, u"2"_s};
    QTest::newRow("disconnect") << QStringList{u"disconnect"_s};
    QTest::newRow("logout") << QStringList{u"logout"_s};
    // Needs an account, unlike the other settings rows that run signed out in the usage test: the
    // id is matched against the service's catalogue.
    QTest::newRow("auto-connect-server")
        << QStringList{u"settings"_s, u"auto-connect-server"_s, u"2"_s};
}

void TestCommandLineClient::signedOut()
{
    QFETCH(QStringList, arguments);
    const CliRig::Outcome outcome = run(arguments);
    QCOMPARE(outcome.status, int(CommandLineClient::Failure));
    QCOMPARE(outcome.err, QStringList{NotSignedIn});
    QCOMPARE(outcome.out, QStringList());
    QCOMPARE(m_rig->driver->calls, QStringList());
    // The refusal has to come from what is stored locally, before the service is asked anything.
    QVERIFY(m_rig->backend.requests().isEmpty());
}

void TestCommandLineClient::status_data()
{
    QTest::addColumn<bool>("premium");
    QTest::addColumn<bool>("tunnelUp");
    QTest::addColumn<QStringList>("lines");

    QTest::newRow("free, disconnected")
        << false << false
        << QStringList{u"Account     Ana <ana@example.com>"_s,
                       u"Plan        Free"_s,
                       u"Data        512.00 MB of 1.00 GB · 512.00 MB remaining"_s,
                       u"VPN         DISCONNECTED"_s,
                       u"Server      -"_s,
                       u"Duration    hh:mm:ss"_s,
                       u"Download    0 B"_s,
                       u"Upload      0 B"_s};
    // The flag is built from the country code: `e` is the fifth letter, so U+1F1E6 plus 4 gives
    // U+1F1EA, and `s`, the nineteenth, gives U+1F1F8. The used amount is the same as in the first
    // row, but a premium plan shows no limit.
    QTest::newRow("premium, tunnel left up")
        << true << true
        << QStringList{u"Account     Ana <ana@example.com>"_s,
                       u"Plan        Premium"_s,
                       u"Data        Unlimited data"_s,
                       u"VPN         CONNECTED"_s,
                       u"Server      \U0001F1EA\U0001F1F8 Server 2 (Madrid, Spain)"_s,
                       u"Duration    hh:mm:ss"_s,
                       u"Download    3.00 MB"_s,
                       u"Upload      1.0 KB"_s};
}

void TestCommandLineClient::status()
{
    QFETCH(bool, premium);
    QFETCH(bool, tunnelUp);
    QFETCH(QStringList, lines);
    m_rig->signIn(premium);
    // Done after the sign-in, so the session is restored with no tunnel, and the command is the
    // first to meet the one left up.
    if (tunnelUp)
        m_rig->tunnelLeftUp(catalogueEntry(2, u"Server 2"_s), {3 * 1024 * 1024, 1024});

    const CliRig::Outcome outcome = run({u"status"_s});
    QCOMPARE(outcome.status, int(CommandLineClient::Success));
    QCOMPARE(steady(outcome.out), lines);
    QCOMPARE(outcome.err, QStringList());
    // Only looked at: a status never installs or removes a tunnel.
    QCOMPARE(m_rig->driver->count(u"connect"_s), 0);
    QCOMPARE(m_rig->driver->count(u"disconnect"_s), 0);
    if (tunnelUp)
        QVERIFY(m_rig->context->vpn().stage() == Stage::connected);
}

void TestCommandLineClient::servers()
{
    m_rig->signIn();
    // Placed first in the list but full, with 120 users, so the best-server mark has to stay on
    // server 2 and cannot simply follow the order.
    m_rig->catalogue.prepend(catalogueEntry(1, u"\x1b[31mRed\x1b[0m"_s, 120, false, u"Sevilla"_s));

    const CliRig::Outcome outcome = run({u"servers"_s});
    QCOMPARE(outcome.status, int(CommandLineClient::Success));
    QCOMPARE(outcome.err, QStringList());
    // The server column is 24 UTF-16 units wide, of which the flag takes four. In the first row
    // the two escape characters count towards the width before they are dropped, so seven spaces
    // follow the name: 4 + 1 + 12 + 7 = 24.
    const QStringList expected = {
        u"  ID    Server                  Location                  Ping    Load"_s,
        u"  1     \U0001F1EA\U0001F1F8 [31mRed[0m       Sevilla, Spain            Nms     Full"_s,
        u"* 2     \U0001F1EA\U0001F1F8 Server 2           Madrid, Spain             Nms     Free"_s,
        u"  3     \U0001F1EA\U0001F1F8 Server 3           Madrid, Spain             Nms     Full"_s,
        u"  4     \U0001F1EA\U0001F1F8 Server 4           Madrid, Spain             Nms     Full  Premium"_s,
        u"* Best server"_s};
    QCOMPARE(steady(outcome.out), expected);
}

void TestCommandLineClient::connect_data()
{
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<int>("status");
    QTest::addColumn<QStringList>("err");
    QTest::addColumn<qint64>("connectedTo"); // 0: no tunnel was installed

    // Progress goes to standard error, and standard output stays empty. The last line follows the
    // stop request that `run()` sends once the tunnel is up, and the status is still 0, as a
    // requested stop is a normal end.
    const QStringList toServer2 = {u"CONNECTING · Server 2"_s,
                                   u"CONNECTED · Server 2 · Duration hh:mm:ss · Download 0 B · "
                                   u"Upload 0 B"_s,
                                   u"DISCONNECTED"_s};
    QTest::newRow("id") << QStringList{u"connect"_s, u"2"_s} << 0 << toServer2 << qint64(2);
    QTest::newRow("name, any case")
        << QStringList{u"connect"_s, u"server 2"_s} << 0 << toServer2 << qint64(2);
    QTest::newRow("best") << QStringList{u"connect"_s, u"best"_s} << 0 << toServer2 << qint64(2);
    QTest::newRow("no server named") << QStringList{u"connect"_s} << 0 << toServer2 << qint64(2);
    QTest::newRow("unknown id") << QStringList{u"connect"_s, u"99"_s} << 1
                                << QStringList{u"No servers match"_s} << qint64(0);
    QTest::newRow("unknown name") << QStringList{u"connect"_s, u"Atlantis"_s} << 1
                                  << QStringList{u"No servers match"_s} << qint64(0);
    // The refusal comes after the CONNECTING line, so the server was found and the attempt begun.
    // The text is expected in Spanish although the rig sets English.
    QTest::newRow("full server") << QStringList{u"connect"_s, u"3"_s} << 1
                                 << QStringList{u"CONNECTING · Server 3"_s,
                                                u"Este servidor está lleno. Elige otro."_s}
                                 << qint64(0);
    // Server 4 is full as well as premium, so this row also fixes the order of the checks: the
    // plan is judged first, before a CONNECTING line is printed. The three lines of the message
    // arrive as one element.
    QTest::newRow("premium server, free account")
        << QStringList{u"connect"_s, u"4"_s} << 1
        << QStringList{u"Servidor Premium\nEste servidor es exclusivo para suscriptores Premium.\n"
                       u"Actualiza tu plan para acceder a servidores más rápidos y exclusivos."_s}
        << qint64(0);
}

void TestCommandLineClient::connect()
{
    QFETCH(QStringList, arguments);
    QFETCH(int, status);
    QFETCH(QStringList, err);
    QFETCH(qint64, connectedTo);
    m_rig->signIn();

    const CliRig::Outcome outcome = run(arguments);
    QCOMPARE(outcome.status, status);
    // Masked, because the CONNECTED line carries a duration.
    QCOMPARE(steady(outcome.err), err);
    QCOMPARE(outcome.out, QStringList());
    QCOMPARE(m_rig->driver->count(u"connect"_s), connectedTo ? 1 : 0);
    if (connectedTo) {
        // The last request to this path must be for the details of the chosen server, since they
        // carry the configuration for the tunnel.
        QCOMPARE(m_rig->backend.requestsTo("GET", u"/servers.php"_s).last().query,
                 u"id=%1"_s.arg(connectedTo));
        // Ended by the stop request: the tunnel is removed before the command returns.
        QCOMPARE(m_rig->driver->count(u"disconnect"_s), 1);
        QCOMPARE(m_rig->context->vpn().stage(), Stage::idle);
    }
}

void TestCommandLineClient::disconnect_data()
{
    QTest::addColumn<bool>("tunnelUp");
    // An empty optional lets the removal succeed, and a text is the error the driver throws.
    QTest::addColumn<std::optional<QString>>("failure");
    QTest::addColumn<int>("status");
    QTest::addColumn<QStringList>("out");
    QTest::addColumn<QStringList>("err");

    QTest::newRow("tunnel up") << true << std::optional<QString>() << 0
                               << QStringList{u"DISCONNECTED"_s} << QStringList();
    QTest::newRow("no tunnel") << false << std::optional<QString>() << 0
                               << QStringList{u"DISCONNECTED"_s} << QStringList();
    // The "Exception: " prefix of the driver's error is not shown to the user.
    QTest::newRow("removal fails")
        << true << std::optional<QString>(u"Exception: wireguard.exe: access denied"_s) << 1
        << QStringList() << QStringList{u"wireguard.exe: access denied"_s};
}

void TestCommandLineClient::disconnect()
{
    QFETCH(bool, tunnelUp);
    QFETCH(std::optional<QString>, failure);
    QFETCH(int, status);
    QFETCH(QStringList, out);
    QFETCH(QStringList, err);
    m_rig->signIn();
    if (tunnelUp)
        m_rig->tunnelLeftUp(catalogueEntry(2, u"Server 2"_s), {});
    // Set after the sign-in, so the restore runs with a working driver. `close()` reads the same
    // field to decide whether waiting makes sense.
    m_rig->driver->disconnectThrows = failure;

    const CliRig::Outcome outcome = run({u"disconnect"_s});
    QCOMPARE(outcome.status, status);
    QCOMPARE(outcome.out, out);
    QCOMPARE(outcome.err, err);
    // Exactly one removal in every row: it is tried even when no tunnel is known to be up, and not
    // repeated after a failure.
    QCOMPARE(m_rig->driver->count(u"disconnect"_s), 1);
    QCOMPARE(m_rig->driver->count(u"connect"_s), 0);
}

void TestCommandLineClient::settings_data()
{
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<int>("status");
    QTest::addColumn<QStringList>("out");
    QTest::addColumn<QString>("err");
    // The custom address kept afterwards (the listing shows it only once "dns custom" is set).
    QTest::addColumn<QString>("customDns");

    // Builds the five expected lines. Labels are padded so that values start after 26 characters,
    // which leaves one space after the 25 of the Spanish "Servidor de auto-conexión".
    // Auto-reconnect is fixed at "on", since no row changes it.
    const auto listing = [](const QString &dns, const QString &autoConnect, const QString &server,
                            const QString &language) {
        return QStringList{
            u"DNS Server                "_s + dns, u"Auto-connect on launch    "_s + autoConnect,
            u"Auto-connect server       "_s + server, u"Auto-reconnect            on"_s,
            u"App language              "_s + language};
    };
    const QStringList defaults =
        listing(u"google (8.8.8.8)"_s, u"off"_s, u"None selected"_s, u"English"_s);

    // A null string. As `err` it means that nothing is printed, and as `customDns` it equals an
    // empty address, because QString compares null and empty as equal.
    const QString none;
    QTest::newRow("show") << QStringList{u"settings"_s} << 0 << defaults << none << none;
    QTest::newRow("dns cloudflare")
        << QStringList{u"settings"_s, u"dns"_s, u"cloudflare"_s} << 0
        << listing(u"cloudflare (1.1.1.1)"_s, u"off"_s, u"None selected"_s, u"English"_s) << none
        << none;
    QTest::newRow("dns custom, none given")
        << QStringList{u"settings"_s, u"dns"_s, u"custom"_s} << 0
        << listing(u"custom"_s, u"off"_s, u"None selected"_s, u"English"_s) << none << none;
    // The outer spaces are trimmed and the inner ones kept. The listing does not change, as the
    // DNS choice is still google.
    QTest::newRow("custom-dns addresses")
        << QStringList{u"settings"_s, u"custom-dns"_s, u" 9.9.9.9, 2620:fe::fe "_s} << 0 << defaults
        << none << u"9.9.9.9, 2620:fe::fe"_s;
    // Refused as a whole, with nothing stored: in a WireGuard configuration the text after the
    // line break would be a setting of its own.
    QTest::newRow("custom-dns not an address")
        << QStringList{u"settings"_s, u"custom-dns"_s, u"9.9.9.9\nPostUp = id"_s} << 1
        << QStringList() << u"Not a list of IP addresses: 9.9.9.9\nPostUp = id"_s << none;
    QTest::newRow("custom-dns host name")
        << QStringList{u"settings"_s, u"custom-dns"_s, u"dns.example"_s} << 1 << QStringList()
        << u"Not a list of IP addresses: dns.example"_s << none;
    QTest::newRow("auto-connect on")
        << QStringList{u"settings"_s, u"auto-connect"_s, u"on"_s} << 0
        << listing(u"google (8.8.8.8)"_s, u"on"_s, u"None selected"_s, u"English"_s) << none
        << none;
    // The command gives just the id, and the listing shows the name from the catalogue with the id
    // in brackets.
    QTest::newRow("auto-connect-server")
        << QStringList{u"settings"_s, u"auto-connect-server"_s, u"2"_s} << 0
        << listing(u"google (8.8.8.8)"_s, u"off"_s, u"Server 2 (2)"_s, u"English"_s) << none
        << none;
    QTest::newRow("auto-connect-server unknown")
        << QStringList{u"settings"_s, u"auto-connect-server"_s, u"99"_s} << 1 << QStringList()
        << u"No servers match"_s << none;
    // The listing printed by this very command is already in the new language. Values such as "on"
    // and "off" are not translated.
    QTest::newRow("language es") << QStringList{u"settings"_s, u"language"_s, u"es"_s} << 0
                                 << QStringList{u"Servidor DNS              google (8.8.8.8)"_s,
                                                u"Auto-conectar al iniciar  off"_s,
                                                u"Servidor de auto-conexión Ninguno seleccionado"_s,
                                                u"Auto-reconectar           on"_s,
                                                u"Idioma de la app          Español"_s}
                                 << none << none;
}

void TestCommandLineClient::settings()
{
    QFETCH(QStringList, arguments);
    QFETCH(int, status);
    QFETCH(QStringList, out);
    QFETCH(QString, err);
    QFETCH(QString, customDns);
    m_rig->signIn();

    const CliRig::Outcome outcome = run(arguments);
    QCOMPARE(outcome.status, status);
    QCOMPARE(outcome.out, out);
    // Tests for null, not for empty: a row that expected one empty line would otherwise count as
    // expecting none.
    QCOMPARE(outcome.err, err.isNull() ? QStringList() : QStringList{err});
    // Read from the settings object, because the listing hides a custom address while another DNS
    // choice is active.
    QCOMPARE(m_rig->context->settings().customDns(), customDns);
    if (status != 0)
        return;

    // What was set is in the store: the next run shows the same.
    m_rig->reopen();
    // `reopen()` has removed the token, so the listing must work without a session, and "Server 2
    // (2)" has to come from the store.
    const CliRig::Outcome again = run({u"settings"_s});
    QCOMPARE(again.status, 0);
    QCOMPARE(again.out, out);
}

void TestCommandLineClient::outsideTextReachesTerminalPlain_data()
{
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<int>("status");
    QTest::addColumn<QStringList>("out");
    QTest::addColumn<QStringList>("err");

    // The e-mail holds the one-character U+009B, so `2J` is left in it. The name loses two ESC
    // characters from its styling and an ESC and a BEL from its title sequence.
    QTest::newRow("account and server in status")
        << QStringList{u"status"_s} << 0
        << QStringList{u"Account     [1mAna[0m]0;x <ana2J@example.com>"_s,
                       u"Plan        Free"_s,
                       u"Data        512.00 MB of 1.00 GB · 512.00 MB remaining"_s,
                       u"VPN         CONNECTED"_s,
                       u"Server      \U0001F1EA\U0001F1F8 [31mRed[0m (Madrid[5m, Spain)"_s,
                       u"Duration    hh:mm:ss"_s,
                       u"Download    0 B"_s,
                       u"Upload      0 B"_s}
        << QStringList();
    QTest::newRow("message refusing a sign-in")
        << QStringList{u"login"_s, u"ana@example.com"_s} << 1 << QStringList()
        << QStringList{u"[2JWrong password[0m"_s};
    QTest::newRow("message refusing a connect")
        << QStringList{u"connect"_s, u"2"_s} << 1 << QStringList()
        << QStringList{u"CONNECTING · Server 2"_s, u"]0;owned[2JServer 31mbusytxt.exe"_s};
}

// Names, cities, the account and the service's messages reach the terminal without their
// control characters, so a service cannot drive the user's terminal with escape sequences.
void TestCommandLineClient::outsideTextReachesTerminalPlain()
{
    QFETCH(QStringList, arguments);
    QFETCH(int, status);
    QFETCH(QStringList, out);
    QFETCH(QStringList, err);

    const QString email = u"ana\u009b2J@example.com"_s;
    const QString name = u"\x1b[1mAna\x1b[0m\x1b]0;x\x07"_s;
    // The row's name picks the set-up below, so renaming a row means changing it here too. A name
    // that matches no branch would run with no set-up.
    const QString tag = QString::fromLatin1(QTest::currentDataTag());
    if (tag == u"account and server in status"_s) {
        m_rig->signIn(false, 536870912, email, name);
        m_rig->tunnelLeftUp(
            catalogueEntry(2, u"\x1b[31mRed\x1b[0m"_s, 3, false, u"Madrid\x1b[5m"_s), {});
    } else if (tag == u"message refusing a sign-in"_s) {
        // No session is stored here. The password comes from the prompt callback in `run()`, and
        // the service turns it down with status 401.
        m_rig->backend.setReply(
            "POST", u"/auth/login.php"_s,
            TestReply::json(failureEnvelope(u"\x1b[2JWrong password\x1b[0m"_s), 401));
    } else if (tag == u"message refusing a connect"_s) {
        m_rig->signIn();
        // Replaces just the details of server 2. The catalogue still lists it, so the client
        // prints CONNECTING before it meets the refusal.
        m_rig->detailReplies[2] = TestReply::json(
            failureEnvelope(u"\x1b]0;owned\x07\x1b[2JServer \u009b31mbusy\u202etxt.exe"_s));
    }

    const CliRig::Outcome outcome = run(arguments);
    QCOMPARE(outcome.status, status);
    QCOMPARE(steady(outcome.out), out);
    // Compared without `steady()`: no row gets as far as a CONNECTED line, so standard error holds
    // no duration.
    QCOMPARE(outcome.err, err);
}

// Creates a QCoreApplication, which gives the waits above an event loop without needing a display.
// The include that follows is required because a class with Q_OBJECT is defined in a .cpp file.
QTEST_GUILESS_MAIN(TestCommandLineClient)
#include "tst_command_line_client.moc"
