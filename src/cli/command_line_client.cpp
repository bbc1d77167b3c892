/*
 * Runs one command line against the shared AppContext and turns the outcome into text lines and an
 * exit status. run loads settings and session first, then hands the remaining arguments to one
 * coroutine per command, which works through the auth, settings and VPN providers. The connect
 * path is the longest: it takes a per-user lock, adopts, switches or opens a tunnel, and then
 * stays in the foreground until a stop request or until the tunnel goes down. This object can be
 * destroyed while a coroutine is suspended, so the longer ones hold a QPointer to it and test that
 * after waiting.
 */
#include "command_line_client.h"

#include "app/app_context.h"
#include "cli/stop_requests.h"
#include "core/app_exception.h"
#include "core/diagnostics.h"
#include "l10n/app_localizations.h"
#include "presentation/server_display.h"
#include "presentation/traffic_format.h"
#include "providers/auth_provider.h"
#include "providers/server_catalogue.h"
#include "providers/settings_provider.h"
#include "providers/vpn_provider.h"
#include "services/api_service.h"
#include "services/wg_config.h"
#include "storage/preferences_store.h"

#include <QCoroTimer>
#include <QDir>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QPointer>
#include <QTimer>

namespace {

// A word listed here also needs its own branch in run: whatever matches none of the branches there
// ends up as disconnect.
const QStringList Commands = {
    QStringLiteral("login"),      QStringLiteral("register"), QStringLiteral("logout"),
    QStringLiteral("status"),     QStringLiteral("servers"),  QStringLiteral("connect"),
    QStringLiteral("disconnect"), QStringLiteral("settings"),
};

bool isValidEmail(const QString &email)
{
    // The same rule the sign-in screen uses: an "@" somewhere is enough here, the service
    // has the last word.
    return email.contains(QLatin1Char('@'));
}

QString onOff(bool on)
{
    return on ? QStringLiteral("on") : QStringLiteral("off");
}

// The match is exact and case-sensitive, so "ON" or "true" gives std::nullopt, which the settings
// command answers with a usage error.
std::optional<bool> parseOnOff(const QString &text)
{
    if (text == QLatin1String("on"))
        return true;
    if (text == QLatin1String("off"))
        return false;
    return std::nullopt;
}

QString dnsOptionName(DnsOption option)
{
    switch (option) {
    case DnsOption::cloudflare:
        return QStringLiteral("cloudflare");
    case DnsOption::google:
        return QStringLiteral("google");
    case DnsOption::adguard:
        return QStringLiteral("adguard");
    case DnsOption::custom:
        return QStringLiteral("custom");
    }
    return {};
}

// "Madrid, Spain" when the city is known, plain "Spain" when it is empty.
QString serverLocation(const VpnServer &server)
{
    return server.city().isEmpty() ? server.country()
                                   : server.city() + QStringLiteral(", ") + server.country();
}

// Pads but never cuts: text longer than width stays whole and moves the rest of its line to the
// right.
QString padded(const QString &text, int width)
{
    return text.leftJustified(width, QLatin1Char(' '));
}

// Waits until `done` holds or `limit` has passed, looking every 50 ms. Waits here look at the
// state rather than await the controller's changed() signal: QCoro 0.8's signal awaiter
// queues one resume per emission, and a second emission before the first resume runs
// resumes the coroutine again after it has finished.
QCoro::Task<> waitUntil(std::function<bool()> done, std::chrono::milliseconds limit)
{
    // The condition is tested before the first sleep, so one that already holds returns without
    // suspending. Nothing tells the caller whether the limit ran out, so it has to look at the
    // state again afterwards. Whatever done captures by reference must stay alive until then.
    QElapsedTimer clock;
    clock.start();
    while (!done() && clock.elapsed() < limit.count())
        co_await QCoro::sleepFor(std::chrono::milliseconds(50));
}

// Names, cities, the account and the service's messages end up in these lines: every line
// goes out without control characters, so no outside text can drive the user's terminal.
CommandLineClient::Io printableIo(CommandLineClient::Io io)
{
    // Each wrapper keeps its own copy of the writer it replaces, so assigning the result back to
    // io.out or io.err does not make it call itself. io.secret is passed through unchanged.
    const auto printable = [](const CommandLineClient::Writer &write) -> CommandLineClient::Writer {
        return [write](const QString &line) { write(printableText(line)); };
    };
    io.out = printable(io.out);
    io.err = printable(io.err);
    return io;
}

} // namespace

CommandLineClient::CommandLineClient(AppContext &context, Io io, QObject *parent)
    : QObject(parent), m_context(context), m_io(printableIo(std::move(io)))
{}

CommandLineClient::~CommandLineClient() = default;

bool CommandLineClient::isCommand(const QStringList &arguments)
{
    if (arguments.isEmpty())
        return false;
    const QString &first = arguments.constFirst();
    return Commands.contains(first) || first == QLatin1String("--help") ||
           first == QLatin1String("-h") || first == QLatin1String("help");
}

// Examples: no arguments give Desktop, "status" gives Command, "-style" gives Desktop and the
// typing error "conect" gives UsageError. Commands are tested before the leading dash, or "--help"
// would open the window.
CommandLineClient::StartMode CommandLineClient::startMode(const QStringList &arguments)
{
    if (arguments.isEmpty())
        return StartMode::Desktop;
    if (isCommand(arguments))
        return StartMode::Command;
    // Options are the toolkit's and go to the window with it; a word is meant as a command,
    // and one we do not know is a mistake rather than a reason to open the window.
    if (arguments.constFirst().startsWith(QLatin1Char('-')))
        return StartMode::Desktop;
    return StartMode::UsageError;
}

QString CommandLineClient::helpText()
{
    return QStringLiteral(
        "Usage: velmoravpn [COMMAND [ARGUMENTS]]\n"
        "\n"
        "Without a command the desktop client starts.\n"
        "\n"
        "Commands:\n"
        "  login EMAIL                  Sign in. The password is asked for, or read from\n"
        "                               standard input when that is not a terminal.\n"
        "  register EMAIL NAME...       Create an account and sign in (password asked twice).\n"
        "  logout                       Sign out, removing the tunnel first when it is up.\n"
        "  status                       Account, plan, data left, connection stage, server,\n"
        "                               duration and traffic.\n"
        "  servers                      The servers with measured latency, load and premium\n"
        "                               mark; * marks the best server.\n"
        "  connect [ID | NAME | best]   Connect (to the best server when none is named) and\n"
        "                               stay in the foreground, printing a status line every\n"
        "                               few seconds. Ctrl-C or SIGTERM disconnects. When the\n"
        "                               tunnel is already up, stays with it instead, or\n"
        "                               switches to the server named. One connect runs at a\n"
        "                               time.\n"
        "  disconnect                   Remove the tunnel.\n"
        "  settings                     Show the settings.\n"
        "  settings dns cloudflare|google|adguard|custom\n"
        "  settings custom-dns ADDRESS[,ADDRESS...]   (\"\" for the server's own DNS)\n"
        "  settings auto-connect on|off\n"
        "  settings auto-connect-server ID|none\n"
        "  settings auto-reconnect on|off\n"
        "  settings language en|es\n"
        "  --help                       This text.\n"
        "\n"
        "Exit status: 0 on success, 1 when the command failed (the message says why),\n"
        "2 for a usage error, 3 when a foreground connection went down by itself.\n"
        "\n"
        "Environment: VELMORA_API_BASE (https address of the service's API),\n"
        "VELMORA_CA_FILE (an extra certificate authority to trust, PEM).\n"
        "For tests and demos only: VELMORA_STATS_TICK_MS and VELMORA_USAGE_REPORT_MS\n"
        "shorten the statistics tick (1000 ms) and the usage report period (30000 ms).\n");
}

QCoro::Task<int> CommandLineClient::run(QStringList arguments)
{
    // Refused before anything is restored, so a mistyped command touches neither the settings nor
    // the session. The help goes to err here and to out when it was asked for.
    if (arguments.isEmpty() || !isCommand(arguments)) {
        m_io.err(helpText());
        co_return UsageError;
    }
    // From here on the list holds only what follows the command word, so the methods below count
    // their own arguments: "login EMAIL" arrives as a list of one.
    const QString command = arguments.takeFirst();
    if (command == QLatin1String("--help") || command == QLatin1String("-h") ||
        command == QLatin1String("help")) {
        m_io.out(helpText());
        co_return Success;
    }

    // Has to come before every command: the texts need the stored language and the sign-in test
    // below needs the stored session.
    co_await restore();

    if (command == QLatin1String("login"))
        co_return co_await login(arguments);
    if (command == QLatin1String("register"))
        co_return co_await registerAccount(arguments);
    if (command == QLatin1String("settings"))
        co_return co_await settings(arguments);

    // Everything else is about the signed-in account.
    if (!m_context.auth().hasUser())
        co_return fail(QStringLiteral("Not signed in. Sign in with: velmoravpn login EMAIL"));
    if (command == QLatin1String("logout"))
        co_return co_await logout();
    if (command == QLatin1String("status"))
        co_return co_await status();
    if (command == QLatin1String("servers"))
        co_return co_await servers();
    if (command == QLatin1String("connect"))
        co_return co_await connectTo(arguments);
    co_return co_await disconnect();
}

QCoro::Task<> CommandLineClient::restore()
{
    // Only what is not restored yet: in the desktop client, which runs forwarded commands, both
    // were restored behind the splash, and a second restore would show the account without
    // its plan until the next status refresh.
    if (!m_context.settings().loaded())
        co_await m_context.settings().init();
    if (m_context.auth().loading())
        co_await m_context.auth().init();
}

// Built anew from the current settings on each call, so text printed after a language change comes
// out in the new language.
AppLocalizations CommandLineClient::strings() const
{
    return AppLocalizations(m_context.settings().language());
}

// Most callers return this value directly as the exit status. findServer and holdConnectLock only
// use it to print, and report the failure through their own return value.
int CommandLineClient::fail(const QString &message)
{
    m_io.err(stripExceptionPrefix(message));
    return Failure;
}

QCoro::Task<int> CommandLineClient::login(QStringList arguments)
{
    const AppLocalizations l = strings();
    if (arguments.size() != 1) {
        m_io.err(QStringLiteral("Usage: velmoravpn login EMAIL"));
        co_return UsageError;
    }
    // Blanks around the address are dropped; the password below is used exactly as typed.
    const QString email = arguments.constFirst().trimmed();
    if (email.isEmpty())
        co_return fail(l.required());
    if (!isValidEmail(email))
        co_return fail(l.invalidEmail());
    const std::optional<QString> password = m_io.secret(l.password() + QStringLiteral(": "));
    // No answer at all and an empty answer end the same way, before the service is contacted.
    if (!password || password->isEmpty())
        co_return fail(l.required());

    try {
        co_await m_context.auth().login(email, *password);
    } catch (const std::exception &e) {
        co_return fail(exceptionText(e));
    }
    co_return co_await finishSignIn(QStringLiteral("Signed in"));
}

QCoro::Task<int> CommandLineClient::registerAccount(QStringList arguments)
{
    const AppLocalizations l = strings();
    if (arguments.size() < 2) {
        m_io.err(QStringLiteral("Usage: velmoravpn register EMAIL NAME..."));
        co_return UsageError;
    }
    const QString email = arguments.takeFirst().trimmed();
    const QString name = arguments.join(QLatin1Char(' ')).trimmed();
    if (email.isEmpty() || name.isEmpty())
        co_return fail(l.required());
    if (!isValidEmail(email))
        co_return fail(l.invalidEmail());
    // The password is asked for first and its confirmation second. A forwarded command gets its
    // secrets as an ordered list (InstanceHost::secretPrompts), so a change to the order or number
    // of questions here has to be made there as well.
    const std::optional<QString> password = m_io.secret(l.password() + QStringLiteral(": "));
    if (!password || password->isEmpty())
        co_return fail(l.required());
    // Seven characters are refused and eight pass. The test stands before the second question, so
    // a password that is too short is not asked for twice.
    if (password->size() < 8)
        co_return fail(l.atLeast8Chars());
    const std::optional<QString> confirmation =
        m_io.secret(l.confirmPassword() + QStringLiteral(": "));
    if (!confirmation || *confirmation != *password)
        co_return fail(l.passwordsNoMatch());

    try {
        co_await m_context.auth().registerAccount(email, *password, name);
    } catch (const std::exception &e) {
        co_return fail(exceptionText(e));
    }
    co_return co_await finishSignIn(QStringLiteral("Account created"));
}

QCoro::Task<int> CommandLineClient::finishSignIn(QString whatHappened)
{
    // A session that no credential store took lives in this process's memory. The desktop
    // client keeps it while it runs; a command of its own would end it right here, and the
    // next command would find nobody signed in, so the token is signed out again.
    const bool kept = m_context.auth().sessionPersists();
    // There are three outcomes: a stored session goes on as usual, an unstored one in a lasting
    // context goes on with a notice at the end, and an unstored one in a context that ends with
    // the command is signed out and reported as a failure.
    if (!kept && !m_context.outlivesCommands()) {
        co_await m_context.auth().logout();
        m_io.err(whatHappened +
                 QStringLiteral(", but the session could not be kept: no credential store "
                                "(system keyring) answered, so it would end with this "
                                "command. You are signed out again."));
        co_return fail(QStringLiteral("Unlock or start the system keyring and sign in again, or "
                                      "sign in from the desktop client, whose session lasts "
                                      "while it runs."));
    }
    co_await m_context.auth().refreshStatus();
    const User user = *m_context.auth().user();
    m_io.out(QStringLiteral("%1 <%2>").arg(user.name(), user.email()));
    if (!kept)
        m_io.err(QStringLiteral("No credential store (system keyring) answered: this session "
                                "is kept in memory and lasts only while the Velmora VPN "
                                "desktop client runs."));
    co_return Success;
}

QCoro::Task<int> CommandLineClient::logout()
{
    // As on the account page: the tunnel goes first, so it is not left running for nobody.
    VpnProvider &vpn = m_context.vpn();
    co_await vpn.initialize();
    if (vpn.stage() == VpnProvider::AppVpnStage::connected) {
        try {
            co_await vpn.disconnect();
        } catch (const std::exception &e) {
            // Leaves before the sign-out: when the tunnel cannot be removed, the account stays
            // signed in and the command can be tried again.
            co_return fail(exceptionText(e));
        }
    }
    co_await m_context.auth().logout();
    m_io.out(strings().signOut());
    co_return Success;
}

QString CommandLineClient::stageText() const
{
    const AppLocalizations l = strings();
    switch (m_context.vpn().stage()) {
    case VpnProvider::AppVpnStage::idle:
        return l.statusDisconnected();
    case VpnProvider::AppVpnStage::connecting:
        return l.statusConnecting();
    case VpnProvider::AppVpnStage::connected:
        return l.statusConnected();
    case VpnProvider::AppVpnStage::disconnecting:
        return l.statusDisconnecting();
    // The word alone gives no reason; that is in the controller's errorMessage(), which status
    // prints on a line of its own and connect passes to fail.
    case VpnProvider::AppVpnStage::error:
        return QStringLiteral("ERROR");
    }
    return {};
}

QString CommandLineClient::statusLine() const
{
    const VpnProvider &vpn = m_context.vpn();
    const AppLocalizations l = strings();
    QString line = stageText();
    // The server part is left out when none is selected, so the line has four parts instead of
    // five.
    if (vpn.selectedServer())
        line += QStringLiteral(" · ") + vpn.selectedServer()->name();
    // All six values go into a single arg() call, which fills the places in one pass; a percent
    // sign inside a value is therefore not taken for another place.
    line += QStringLiteral(" · %1 %2 · %3 %4 · %5 %6")
                .arg(l.duration(), vpn.duration(), l.download(), vpn.trafficDown(), l.upload(),
                     vpn.trafficUp());
    return line;
}

QCoro::Task<int> CommandLineClient::status()
{
    QPointer<CommandLineClient> self(this);
    co_await m_context.auth().refreshStatus();
    VpnProvider &vpn = m_context.vpn();
    co_await vpn.initialize();
    if (!self)
        co_return Failure;
    // The wait lasts until the first change or for one tick plus half a second, 1500 ms with the
    // usual 1000 ms tick. When nothing changes in that time, the figures are printed as they
    // stand.
    if (vpn.stage() == VpnProvider::AppVpnStage::connected) {
        // The figures of an adopted tunnel are read on the first statistics tick.
        int changes = 0;
        const QMetaObject::Connection counting =
            connect(&vpn, &VpnProvider::changed, this, [&changes] { ++changes; });
        co_await waitUntil([&changes] { return changes > 0; },
                           vpn.timing().statsTick + std::chrono::milliseconds(500));
        // The slot writes to a local variable of this coroutine, while the sender and this object
        // can both outlive it, so the connection must not remain after the wait.
        QObject::disconnect(counting);
        if (!self)
            co_return Failure;
    }

    const AppLocalizations l = strings();
    const User user = *m_context.auth().user();
    const int width = 12;
    m_io.out(padded(l.account(), width) + QStringLiteral("%1 <%2>").arg(user.name(), user.email()));
    m_io.out(padded(QStringLiteral("Plan"), width) +
             (user.isPremium() ? QStringLiteral("Premium") : QStringLiteral("Free")));
    if (user.isPremium()) {
        m_io.out(padded(QStringLiteral("Data"), width) + l.unlimitedData());
    } else {
        m_io.out(padded(QStringLiteral("Data"), width) +
                 QStringLiteral("%1 %2 %3 · %4 %5")
                     .arg(TrafficFormat::bytes(user.dataUsedBytes()), l.of(),
                          TrafficFormat::bytes(user.dataLimitBytes()),
                          TrafficFormat::bytes(user.remainingBytes()), l.remaining()));
    }
    m_io.out(padded(QStringLiteral("VPN"), width) + stageText());
    // Printed under the VPN line with an empty label, so the reason lines up with the stage it
    // explains.
    if (!vpn.errorMessage().isEmpty())
        m_io.out(padded(QString(), width) + vpn.errorMessage());
    m_io.out(padded(QStringLiteral("Server"), width) +
             (vpn.selectedServer()
                  ? QStringLiteral("%1 %2 (%3)")
                        .arg(vpn.selectedServer()->flagEmoji(), vpn.selectedServer()->name(),
                             serverLocation(*vpn.selectedServer()))
                  : QStringLiteral("-")));
    m_io.out(padded(l.duration(), width) + vpn.duration());
    m_io.out(padded(l.download(), width) + vpn.trafficDown());
    m_io.out(padded(l.upload(), width) + vpn.trafficUp());
    co_return Success;
}

QCoro::Task<> CommandLineClient::loadCatalogue()
{
    QPointer<CommandLineClient> self(this);
    VpnProvider &vpn = m_context.vpn();
    co_await vpn.loadServers();
    // The probes report one by one; wait for the last of them (each gives up on its own).
    const auto allMeasured = [&vpn] {
        // A server without an entry and one whose entry holds no value both count as not measured
        // yet. An empty list counts as measured, so a load that brought no servers does not sit
        // out the time limit.
        for (const VpnServer &server : vpn.servers()) {
            const auto entry = vpn.pings().constFind(server.id());
            if (entry == vpn.pings().cend() || !entry->has_value())
                return false;
        }
        return true;
    };
    // One second is allowed on top of the probe timeout for the last results to arrive. Servers
    // still unmeasured then simply stay so, and the callers go on with what is there.
    if (self)
        co_await waitUntil(allMeasured, vpn.timing().probeTimeout + std::chrono::seconds(1));
}

QCoro::Task<int> CommandLineClient::servers()
{
    QPointer<CommandLineClient> self(this);
    co_await m_context.auth().refreshStatus();
    co_await loadCatalogue();
    if (!self)
        co_return Failure;

    VpnProvider &vpn = m_context.vpn();
    const AppLocalizations l = strings();
    if (vpn.servers().isEmpty()) {
        // An error message from the controller says why there is no list; without one, the list is
        // simply reported as empty.
        co_return fail(vpn.errorMessage().isEmpty() ? l.noServersAvailable() : vpn.errorMessage());
    }
    const std::optional<VpnServer> best = vpn.bestServer();
    // The two leading blanks stand above the mark and the blank that begin each server row, which
    // keeps the columns in line. The widths here must match those in the loop below.
    m_io.out(QStringLiteral("  %1%2%3%4%5")
                 .arg(padded(QStringLiteral("ID"), 6), padded(QStringLiteral("Server"), 24),
                      padded(QStringLiteral("Location"), 26), padded(QStringLiteral("Ping"), 8),
                      QStringLiteral("Load")));
    for (const VpnServer &server : vpn.servers()) {
        // value() returns a default entry for a server that has none, without adding it to the
        // map.
        const auto ping = vpn.pings().value(server.id());
        QString load = ServerDisplay::loadWord(server.connectedUsers(), l);
        if (server.isPremium())
            load += QStringLiteral("  Premium");
        const bool isBest = best && best->id() == server.id();
        m_io.out(QStringLiteral("%1 %2%3%4%5%6")
                     .arg(isBest ? QStringLiteral("*") : QStringLiteral(" "),
                          padded(QString::number(server.id()), 6),
                          padded(server.flagEmoji() + QLatin1Char(' ') + server.name(), 24),
                          padded(serverLocation(server), 26),
                          padded(ServerDisplay::latencyText(ping), 8), load));
    }
    // The line that explains the star appears only when some server could be chosen as best.
    if (best)
        m_io.out(QStringLiteral("* %1").arg(l.bestServer()));
    co_return Success;
}

QString CommandLineClient::noDataText() const
{
    const AppLocalizations l = strings();
    return QStringLiteral("%1 %2 %3")
        .arg(l.androidBannerTitle(), l.managePremium(),
             m_context.api().config().subscribeUrl().toString());
}

// Finds the server for "best", an id or a name, after loading the list and waiting for the
// measurements. When nothing suitable is found it has already printed the reason, so a caller must
// not report an empty result a second time. The arguments are taken by value because the coroutine
// still needs them after it has been suspended.
QCoro::Task<std::optional<VpnServer>> CommandLineClient::findServer(QString wanted, User user)
{
    QPointer<CommandLineClient> self(this);
    co_await loadCatalogue();
    if (!self)
        co_return std::nullopt;
    VpnProvider &vpn = m_context.vpn();
    const AppLocalizations l = strings();
    std::optional<VpnServer> target;
    if (wanted == QLatin1String("best")) {
        // The best server may be a premium one; a free account gets the best it may use.
        if (user.isPremium()) {
            target = vpn.bestServer();
        } else {
            // Premium servers are taken out before the choice, not after it: if the best of all
            // were premium, testing it afterwards would leave a free account with no server at
            // all.
            QList<VpnServer> usable;
            for (const VpnServer &server : vpn.servers())
                if (!server.isPremium())
                    usable.append(server);
            target = pickBestServer(usable, vpn.pings());
        }
    } else {
        bool isId = false;
        // A whole number is only ever compared with ids: "12" means the server with id 12, even if
        // another one is named "12". Text such as "madrid 1" is not a number and has to equal the
        // full name, upper and lower case aside. The first match in list order wins.
        const qint64 id = wanted.toLongLong(&isId);
        for (const VpnServer &server : vpn.servers()) {
            if (isId ? server.id() == id
                     : server.name().compare(wanted, Qt::CaseInsensitive) == 0) {
                target = server;
                break;
            }
        }
    }
    if (!target) {
        if (vpn.servers().isEmpty())
            fail(vpn.errorMessage().isEmpty() ? l.noServersAvailable() : vpn.errorMessage());
        else
            fail(l.noServersMatch());
        co_return std::nullopt;
    }
    // Concerns a server named outright. For "best", a free account's candidates were already
    // limited to servers it may use.
    if (target->isPremium() && !user.isPremium() && wanted != QLatin1String("best")) {
        fail(QStringLiteral("%1\n%2").arg(QString::fromUtf16(ServerDisplay::PremiumTitle),
                                          QString::fromUtf16(ServerDisplay::PremiumBody)));
        co_return std::nullopt;
    }
    co_return target;
}

bool CommandLineClient::holdConnectLock()
{
    // One foreground connection per user: two would each run the statistics and the usage
    // reports of the same tunnel, and the service would count its bytes twice. A lock left
    // by a process that died is stale and taken over.
    const QString dir = QFileInfo(m_context.preferences().location()).absolutePath();
    // The lock file can only be created in a folder that exists, and on a first run it may not
    // exist yet.
    QDir().mkpath(dir);
    // Held in a member rather than a local variable: the lock has to last for the whole foreground
    // connection, not just for this call.
    m_connectLock = std::make_unique<QLockFile>(dir + QStringLiteral("/connect.lock"));
    m_connectLock->setStaleLockTime(0);
    if (m_connectLock->tryLock(0))
        return true;
    qint64 pid = 0;
    QString host;
    QString application;
    // The owner's details have to be read before the lock object is dropped. After the reset,
    // m_connectLock is set only while this client holds the lock.
    m_connectLock->getLockInfo(&pid, &host, &application);
    m_connectLock.reset();
    fail(QStringLiteral("Another velmoravpn connect is running (process %1). Stop it there, or "
                        "remove the tunnel with: velmoravpn disconnect")
             .arg(pid));
    return false;
}

QCoro::Task<int> CommandLineClient::connectTo(QStringList arguments)
{
    QPointer<CommandLineClient> self(this);
    if (arguments.size() > 1) {
        m_io.err(QStringLiteral("Usage: velmoravpn connect [ID | NAME | best]"));
        co_return UsageError;
    }
    // Taken after the argument check, so a usage error never depends on another running connect;
    // the reason for a refusal has already been printed.
    if (!holdConnectLock())
        co_return Failure;
    // Ctrl-C and SIGTERM are taken from here on: one that comes while the tunnel is still
    // coming up takes it down as soon as it is up, rather than ending the process with the
    // tunnel left behind.
    if (m_processSignals) {
        m_stops = std::make_unique<StopRequests>();
        connect(m_stops.get(), &StopRequests::stopRequested, this, &CommandLineClient::requestStop);
    }
    VpnProvider &vpn = m_context.vpn();
    SettingsProvider &settings = m_context.settings();
    const AppLocalizations l = strings();
    const QString wanted = arguments.value(0, QStringLiteral("best"));

    // A tunnel of ours that is already up is adopted, never connected twice. Naming another
    // server switches to it.
    co_await vpn.initialize();
    if (!self)
        co_return Failure;
    // "connect" and "connect best" are treated alike: with a tunnel already up, both stay with it,
    // even if another server would now be the best. Only an id or a name can cause a switch.
    const bool named = !arguments.isEmpty() && wanted != QLatin1String("best");
    if (vpn.stage() == VpnProvider::AppVpnStage::connected && !named) {
        // Progress and status lines of connect go to err throughout, which leaves out without any
        // text from it. An adopted tunnel also skips the refresh and the data check below.
        m_io.err(statusLine());
        co_return co_await stayConnected();
    }

    co_await m_context.auth().refreshStatus();
    if (!self)
        co_return Failure;
    const User user = *m_context.auth().user();
    // Judged on the figures just refreshed, and before the server list is loaded and measured, so
    // an account without data gets its answer early.
    if (!user.hasData())
        co_return fail(noDataText());

    const std::optional<VpnServer> target = co_await findServer(wanted, user);
    if (!self || !target)
        co_return Failure;

    // Loading and measuring can take seconds; a stop request that came in the meantime ends the
    // command here, before a connect or a switch is started.
    if (m_stopRequested) {
        m_io.err(stageText());
        co_return Success;
    }
    if (vpn.stage() == VpnProvider::AppVpnStage::connected) {
        // Naming the server already in use is no switch: the tunnel stays up and is only watched
        // from here on.
        if (vpn.selectedServer() && vpn.selectedServer()->id() == target->id()) {
            m_io.err(statusLine());
            co_return co_await stayConnected();
        }
        m_io.err(QStringLiteral("%1 · %2").arg(l.statusConnecting(), target->name()));
        try {
            co_await vpn.switchServer(*target, &settings);
        } catch (const std::exception &e) {
            co_return fail(exceptionText(e));
        }
        // The switch returns once the old tunnel is gone; the connect it started goes on.
        co_await waitUntil(
            [&vpn] {
                // Both passing stages count as unfinished, because a switch goes from removing the
                // old tunnel to building the new one. Connected, idle and error all end the wait;
                // which of them it was is decided below.
                return vpn.stage() != VpnProvider::AppVpnStage::connecting &&
                       vpn.stage() != VpnProvider::AppVpnStage::disconnecting;
            },
            std::chrono::seconds(90));
    } else {
        m_io.err(QStringLiteral("%1 · %2").arg(l.statusConnecting(), target->name()));
        vpn.selectServer(*target);
        // What came of the attempt is read from the stage below, in the same place as for a
        // switch.
        co_await vpn.connectToServer(*target, &settings);
    }
    if (!self)
        co_return Failure;
    if (vpn.stage() != VpnProvider::AppVpnStage::connected)
        co_return fail(vpn.errorMessage());
    m_io.err(statusLine());
    // A stop request that came while the tunnel was being built takes effect here: the loop in
    // stayConnected ends at once and the tunnel is taken down.
    co_return co_await stayConnected();
}

// Watches a tunnel that is up and ends in one of two ways. After a stop request it disconnects and
// returns Success, or Failure when the disconnect throws. When the stage leaves connected without
// a request, it waits for a running removal to finish, prints the stage and returns
// TunnelWentDown.
QCoro::Task<int> CommandLineClient::stayConnected()
{
    QPointer<CommandLineClient> self(this);
    VpnProvider &vpn = m_context.vpn();

    QTimer statusTimer;
    // The timer belongs to this coroutine, but its slot is bound to this object, so no status line
    // is written once the object is gone.
    connect(&statusTimer, &QTimer::timeout, this, [this] { m_io.err(statusLine()); });
    statusTimer.start(m_statusInterval);

    // self has to be tested first: m_stopRequested belongs to this object and must not be read
    // after its destruction. A stop request or a lost tunnel is noticed within about 50 ms.
    while (self && !m_stopRequested && vpn.stage() == VpnProvider::AppVpnStage::connected)
        co_await QCoro::sleepFor(std::chrono::milliseconds(50));
    statusTimer.stop();
    if (!self)
        co_return Failure;

    if (m_stopRequested) {
        try {
            co_await vpn.disconnect();
        } catch (const std::exception &e) {
            co_return fail(exceptionText(e));
        }
        m_io.err(stageText());
        co_return Success;
    }
    // A disconnect the controller started itself (the service's data limit) runs to its
    // end before the process does, or the tunnel could be left half removed.
    co_await waitUntil([&vpn] { return vpn.stage() != VpnProvider::AppVpnStage::disconnecting; },
                       std::chrono::seconds(30));
    if (!self)
        co_return TunnelWentDown;
    m_io.err(stageText());
    // The service stops a free account's tunnel once its data is used up: say so.
    co_await m_context.auth().refreshStatus();
    if (!self)
        co_return TunnelWentDown;
    // The refresh may change who is signed in, so the user is read only after hasUser() has been
    // asked again.
    if (m_context.auth().hasUser() && !m_context.auth().user()->hasData())
        m_io.err(noDataText());
    co_return TunnelWentDown;
}

QCoro::Task<int> CommandLineClient::disconnect()
{
    VpnProvider &vpn = m_context.vpn();
    // Lets the controller adopt a tunnel that is already up; a newly started process would
    // otherwise know nothing of the one it is meant to remove.
    co_await vpn.initialize();
    try {
        co_await vpn.disconnect();
    } catch (const std::exception &e) {
        co_return fail(exceptionText(e));
    }
    m_io.out(stageText());
    co_return Success;
}

QCoro::Task<int> CommandLineClient::settings(QStringList arguments)
{
    QPointer<CommandLineClient> self(this);
    SettingsProvider &settings = m_context.settings();
    // Prints the hint and returns the status, so each branch can leave with a single co_return
    // usage().
    const auto usage = [this] {
        m_io.err(QStringLiteral("Usage: see velmoravpn --help (settings ...)"));
        return int(UsageError);
    };

    if (!arguments.isEmpty()) {
        // Without arguments the method only lists the settings; with a key and a value it stores
        // the value and then lists them all, which confirms the change. Any other number of
        // arguments is refused, so "settings dns" alone does not show a single value.
        if (arguments.size() != 2)
            co_return usage();
        const QString key = arguments.at(0);
        const QString value = arguments.at(1);
        if (key == QLatin1String("dns")) {
            // The position in this list is cast straight to DnsOption, so "adguard" at index 2
            // becomes DnsOption(2). The order must be that of the enumeration; a new option put in
            // at a different place would store the wrong one.
            static const QStringList names = {QStringLiteral("cloudflare"),
                                              QStringLiteral("google"), QStringLiteral("adguard"),
                                              QStringLiteral("custom")};
            const int index = int(names.indexOf(value));
            if (index < 0)
                co_return usage();
            co_await settings.setDns(DnsOption(index));
        } else if (key == QLatin1String("custom-dns")) {
            const QString dns = value.trimmed();
            // Only addresses reach a configuration that runs with root rights.
            if (!dns.isEmpty() && !WgConfig::isDnsAddressList(dns))
                co_return fail(QStringLiteral("Not a list of IP addresses: %1").arg(dns));
            co_await settings.setCustomDns(dns);
        } else if (key == QLatin1String("auto-connect")) {
            const auto on = parseOnOff(value);
            if (!on)
                co_return usage();
            co_await settings.setAutoConnect(*on);
            // Switching auto-connect off also forgets the chosen server, both id and name, so
            // switching it on again later starts without one.
            if (!*on)
                co_await settings.setAutoConnectServer(std::nullopt, std::nullopt);
        } else if (key == QLatin1String("auto-reconnect")) {
            const auto on = parseOnOff(value);
            if (!on)
                co_return usage();
            co_await settings.setAutoReconnect(*on);
        } else if (key == QLatin1String("auto-connect-server")) {
            if (value == QLatin1String("none")) {
                co_await settings.setAutoConnectServer(std::nullopt, std::nullopt);
            } else {
                // Only an id is accepted here, not a name as in connect.
                bool isId = false;
                const qint64 id = value.toLongLong(&isId);
                if (!isId)
                    co_return usage();
                // run lets the settings command through without an account. This key needs the
                // server list, so it makes the sign-in test itself.
                if (!m_context.auth().hasUser())
                    co_return fail(
                        QStringLiteral("Not signed in. Sign in with: velmoravpn login EMAIL"));
                co_await m_context.vpn().loadServers();
                if (!self)
                    co_return Failure;
                std::optional<VpnServer> found;
                for (const VpnServer &server : m_context.vpn().servers())
                    if (server.id() == id)
                        found = server;
                if (!found)
                    co_return fail(strings().noServersMatch());
                // The name is stored beside the id so that the listing below can show it without
                // loading the servers.
                co_await settings.setAutoConnectServer(found->id(), found->name());
            }
        } else if (key == QLatin1String("language")) {
            if (value != QLatin1String("en") && value != QLatin1String("es"))
                co_return usage();
            co_await settings.setLanguage(value);
        } else {
            co_return usage();
        }
        // Covers the waits in all the branches above: the listing uses m_io and must not run on a
        // destroyed object.
        if (!self)
            co_return Failure;
    }

    // Read after the change, so "settings language es" is already answered in Spanish.
    const AppLocalizations l = strings();
    const int width = 26;
    QString dns = dnsOptionName(settings.dnsOption());
    // The addresses in effect follow the option's name in brackets; when there are none, the name
    // stands alone.
    if (!settings.effectiveDns().isEmpty())
        dns += QStringLiteral(" (%1)").arg(settings.effectiveDns());
    m_io.out(padded(l.dnsServer(), width) + dns);
    m_io.out(padded(l.autoConnectLabel(), width) + onOff(settings.autoConnect()));
    // Shown as name and id, for example "Madrid 1 (12)". An id stored without a name still
    // appears, with the part before the brackets empty.
    m_io.out(
        padded(l.autoConnectServer(), width) +
        (settings.autoConnectServerId()
             ? QStringLiteral("%1 (%2)").arg(settings.autoConnectServerName().value_or(QString()),
                                             QString::number(*settings.autoConnectServerId()))
             : l.noneSelected()));
    m_io.out(padded(l.autoReconnectLabel(), width) + onOff(settings.autoReconnect()));
    m_io.out(padded(l.languageLabel(), width) +
             (settings.language() == QLatin1String("es") ? l.langSpanish() : l.langEnglish()));
    co_return Success;
}
