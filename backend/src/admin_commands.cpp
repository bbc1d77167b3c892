/*
 * Runs one operator command against the server catalog or the account database and turns its
 * outcome into an exit code. runAdminCommand answers list-servers from the catalog alone; the
 * other known commands first get database settings, a folder for an SQLite file and an open
 * Database, then go to their branch. Errors pass through fail, which yields 1, while 2 marks a
 * wrong argument count where expectArguments is used. Freeing an address with a live key records a
 * pending removal first, so a failed wg run leaves something to retry.
 */
#include "admin_commands.h"

#include "account_rules.h"
#include "crypto.h"
#include "database.h"
#include "server_catalog.h"
#include "service_log.h"
#include "wg_control.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <cstdio>
#include <termios.h>
#include <unistd.h>

namespace backend {

namespace {

// One line from standard input, without echo when a person types it.
QString readPassword()
{
    // Prompt and echo handling apply to a terminal only; a piped password has no terminal settings
    // to save or restore.
    const bool terminal = isatty(STDIN_FILENO);
    termios saved{};
    if (terminal) {
        std::fputs("Password: ", stderr);
        std::fflush(stderr);
        tcgetattr(STDIN_FILENO, &saved);
        termios quiet = saved;
        quiet.c_lflag &= ~tcflag_t(ECHO);
        tcsetattr(STDIN_FILENO, TCSANOW, &quiet);
    }
    QFile in;
    in.open(stdin, QIODevice::ReadOnly);
    // The longest allowed password fits: 1024 characters of at most 4 UTF-8 bytes each make 4096
    // bytes.
    QByteArray line = in.readLine(4096);
    if (terminal) {
        // The settings belong to the terminal, not to this process, so without this step the
        // operator's shell would stay without echo.
        tcsetattr(STDIN_FILENO, TCSANOW, &saved);
        std::fputs("\n", stderr);
    }
    // Removes "\n" as well as "\r\n", which would otherwise become part of the password. Blanks at
    // either end are kept.
    while (line.endsWith('\n') || line.endsWith('\r'))
        line.chop(1);
    const QString password = QString::fromUtf8(line);
    crypto::wipe(line);
    return password;
}

// Returns 1 so that a caller can print the message and end with the exit code in one statement.
int fail(const QString &message)
{
    std::fprintf(stderr, "velmora-service: %s\n", qPrintable(message));
    return 1;
}

// Searches by the normalised key, so case and outer blanks in the typed address do not matter.
// When nothing is found the message is already printed, and the caller just returns 1.
std::optional<Account> accountOrComplain(Database &db, const QString &email)
{
    auto account = db.accountByEmailKey(rules::emailKey(email));
    if (!account)
        fail(QStringLiteral("no account has the address %1").arg(email));
    return account;
}

// Prints the usage line itself on a mismatch; callers answer false with exit code 2 and add no
// message.
bool expectArguments(const ServiceOptions &options, int count, const char *shape)
{
    if (options.arguments.size() == count)
        return true;
    fail(QStringLiteral("usage: velmora-service %1 %2").arg(options.command, QLatin1String(shape)));
    return false;
}

QCoro::Task<int> listServers(ServiceOptions options)
{
    if (options.serversFile.isEmpty())
        co_return fail(QStringLiteral("list-servers needs --servers FILE"));
    QString error;
    const auto catalog = ServerCatalog::load(options.serversFile, &error);
    if (!catalog)
        co_return fail(error);
    const WgControl wg(catalog->wgPath, catalog->ipPath, catalog->handshakeWindowSeconds);
    logLine(QStringLiteral("id\tname\tcity\tendpoint\tinterface\tnetns\tsubnet\tpremium\t"
                           "provision\tconnected"));
    for (const ServerEntry &server : catalog->servers()) {
        // Servers with provision set are counted live through wg, one after the other; for the
        // rest the number from the catalog is shown.
        const qint64 connected =
            server.provision ? co_await wg.connectedUsers(server) : server.connectedUsers;
        logLine(QStringLiteral("%1\t%2\t%3\t%4\t%5\t%6\t%7\t%8\t%9\t%10")
                    .arg(server.id)
                    .arg(server.name, server.city, server.endpoint(), server.interfaceName,
                         server.netns.isEmpty() ? QStringLiteral("-") : server.netns,
                         server.subnetText(),
                         server.isPremium ? QStringLiteral("yes") : QStringLiteral("no"),
                         server.provision ? QStringLiteral("yes") : QStringLiteral("no"))
                    .arg(connected));
    }
    co_return 0;
}

// Tunnel addresses a full server may take back (no live key, or idle), listed or freed.
QCoro::Task<int> unusedAddresses(ServiceOptions options, Database *db, bool free)
{
    std::optional<qint64> serverId;
    if (options.arguments.size() > 1)
        co_return fail(
            QStringLiteral("usage: velmora-service %1 [SERVER_ID]").arg(options.command));
    if (options.arguments.size() == 1) {
        bool ok = false;
        // Text that is not a number clears ok and gives 0; zero and negative ids are refused as
        // well. Without an argument serverId stays unset.
        serverId = options.arguments.first().toLongLong(&ok);
        if (!ok || *serverId <= 0)
            co_return fail(QStringLiteral("the server is given by its id"));
    }
    // The catalog is optional, because listing, and freeing addresses without a key, need no
    // interface. A file that is named but cannot be loaded still ends the command before anything
    // is changed.
    std::optional<ServerCatalog> catalog;
    QString error;
    if (!options.serversFile.isEmpty()) {
        catalog = ServerCatalog::load(options.serversFile, &error);
        if (!catalog)
            co_return fail(error);
    }
    const qint64 now = nowSeconds();
    // The cutoff is a point in time: with the default limit of 90 days it lies 7776000 seconds
    // before now.
    const auto peers = db->reclaimablePeers(serverId, now - options.limits.addressIdleSeconds);
    if (!free)
        logLine(QStringLiteral("server	address	email	state	idle_days"));
    int failures = 0;
    for (const PeerRecord &peer : peers) {
        const auto account = db->accountById(peer.userId);
        const QString email = account ? account->email : QStringLiteral("-");
        const QString state =
            peer.publicKey.isEmpty() ? QStringLiteral("no-key") : QStringLiteral("idle");
        if (!free) {
            // Integer division gives whole days: 8658000 seconds, which is 100 days and 5 hours,
            // shows as 100.
            logLine(QStringLiteral("%1	%2	%3	%4	%5")
                        .arg(QString::number(peer.serverId), ipv4Text(peer.address), email, state,
                             QString::number((now - peer.updatedAt) / 86400)));
            continue;
        }
        if (!peer.publicKey.isEmpty()) {
            // A live key leaves its interface first; the removal stays pending if wg fails.
            const ServerEntry *server = catalog ? catalog->find(peer.serverId) : nullptr;
            if (!server) {
                fail(QStringLiteral("server %1: its key can only be removed with --servers FILE")
                         .arg(peer.serverId));
                // One address that cannot be freed does not stop the others; it only turns the
                // final exit code into 1.
                ++failures;
                continue;
            }
            const ServerEntry entry = *server;
            // The removal is recorded before the key is cleared. The other way round, a stop
            // between the two calls would lose track of a key that is still on the interface.
            db->addPendingRemoval(entry.id, peer.publicKey);
            db->clearPeerKey(peer.userId, peer.serverId, peer.publicKey);
            if (entry.provision) {
                const WgControl wg(catalog->wgPath, catalog->ipPath,
                                   catalog->handshakeWindowSeconds);
                co_await removePeerOrKeepPending(*db, wg, entry, peer.publicKey);
            } else {
                // This server's interface is not managed here, so the removal just recorded has no
                // wg run to wait for.
                db->dropPendingRemoval(entry.id, peer.publicKey);
            }
        }
        // Also reached when wg failed above, since the pending removal names the server and key by
        // itself.
        if (db->releasePeer(peer.userId, peer.serverId))
            logLine(QStringLiteral("freed %1 on server %2 (%3)")
                        .arg(ipv4Text(peer.address), QString::number(peer.serverId), email));
    }
    co_return failures == 0 ? 0 : 1;
}

} // namespace

QCoro::Task<int> runAdminCommand(ServiceOptions options)
{
    const QString &command = options.command;
    // Answered before any database setting is read, so the servers can be listed without a
    // configured database.
    if (command == QLatin1String("list-servers"))
        co_return co_await listServers(options);

    // Other names stop here, before a folder or database file is created. A name added to this
    // list also needs its own branch below, because whatever no branch claims falls through to
    // reset-usage.
    static const QStringList known{
        QStringLiteral("init-db"),        QStringLiteral("create-user"),
        QStringLiteral("list-users"),     QStringLiteral("set-premium"),
        QStringLiteral("set-limit"),      QStringLiteral("reset-usage"),
        QStringLiteral("list-addresses"), QStringLiteral("free-addresses")};
    if (!known.contains(command))
        co_return fail(QStringLiteral("unknown command %1\n\n%2").arg(command, usageText()));

    QString error;
    const auto settings = options.databaseSettings(&error);
    if (!settings)
        co_return fail(error);
    if (settings->kind == DatabaseSettings::Kind::Sqlite) {
        const QString folder = QFileInfo(settings->sqlitePath).absolutePath();
        // Noted before mkpath, which also succeeds when the folder exists. Permissions are thus
        // set only on a folder made by this run, and one the operator prepared keeps its own.
        const bool created = !QFileInfo::exists(folder);
        if (!QDir().mkpath(folder))
            co_return fail(QStringLiteral("cannot create %1").arg(folder));
        // Password hashes and addresses: owner-only, as serve makes them (umask in main).
        if (created)
            QFile::setPermissions(folder, QFileDevice::ReadOwner | QFileDevice::WriteOwner |
                                              QFileDevice::ExeOwner);
    }
    Database db(*settings);
    if (!db.open(&error))
        co_return fail(error);

    if (command == QLatin1String("init-db")) {
        // A database file an older release left readable by everyone is closed up too.
        if (settings->kind == DatabaseSettings::Kind::Sqlite)
            QFile::setPermissions(settings->sqlitePath,
                                  QFileDevice::ReadOwner | QFileDevice::WriteOwner);
        logLine(QStringLiteral("database ready: %1").arg(settings->describe()));
        co_return 0;
    }

    // The pointer to db stays valid because this coroutine, whose frame holds the Database, waits
    // for the result.
    if (command == QLatin1String("list-addresses") || command == QLatin1String("free-addresses"))
        co_return co_await unusedAddresses(options, &db,
                                           command == QLatin1String("free-addresses"));

    if (command == QLatin1String("create-user")) {
        if (!expectArguments(options, 2, "EMAIL NAME [--premium] [--limit BYTES] < password"))
            co_return 2;
        const QString email = options.arguments[0];
        const QString name = options.arguments[1];
        // Both checks come before readPassword, so a bad address or name ends the command without
        // a password prompt.
        for (const QString &problem : {rules::emailProblem(email), rules::nameProblem(name)}) {
            if (!problem.isEmpty())
                co_return fail(problem);
        }
        const QString password = readPassword();
        if (const QString problem = rules::passwordProblem(password); !problem.isEmpty())
            co_return fail(problem);
        // An empty hash is the failure signal and must not reach createAccount.
        const QByteArray hash = crypto::hashPassword(password);
        if (hash.isEmpty())
            co_return fail(QStringLiteral("cannot hash the password"));
        qint64 id = 0;
        // The address is stored with its case as typed, next to the normalised key used for
        // look-up. A --limit value takes precedence over the configured free limit.
        const auto created =
            db.createAccount(email.trimmed(), rules::emailKey(email), name.trimmed(), hash,
                             options.limit.value_or(options.freeLimitBytes), &id);
        if (created == Database::CreateResult::Duplicate)
            co_return fail(QStringLiteral("an account with the address %1 exists").arg(email));
        if (created != Database::CreateResult::Created)
            co_return fail(db.lastError());
        if (options.premium && !db.setPremium(id, true))
            co_return fail(db.lastError());
        logLine(QStringLiteral("created account %1 for %2").arg(id).arg(email.trimmed()));
        co_return 0;
    }

    if (command == QLatin1String("list-users")) {
        logLine(QStringLiteral("id\temail\tname\tpremium\tused_bytes\tlimit_bytes"));
        for (const Account &account : db.accounts()) {
            // One pass, so a "%1" typed into a name stays as it is.
            logLine(QStringLiteral("%1\t%2\t%3\t%4\t%5\t%6")
                        .arg(QString::number(account.id), account.email, account.name,
                             account.isPremium ? QStringLiteral("yes") : QStringLiteral("no"),
                             QString::number(account.dataUsedBytes),
                             QString::number(account.dataLimitBytes)));
        }
        co_return 0;
    }

    if (command == QLatin1String("set-premium")) {
        if (!expectArguments(options, 2, "EMAIL yes|no"))
            co_return 2;
        // Lower-cased first, so "YES" works. Any other word is refused instead of being read as
        // "no", which would take premium away on a typing error.
        const QString flag = options.arguments[1].toLower();
        if (flag != QLatin1String("yes") && flag != QLatin1String("no"))
            co_return fail(QStringLiteral("the plan is given as yes or no"));
        const auto account = accountOrComplain(db, options.arguments[0]);
        if (!account)
            co_return 1;
        if (!db.setPremium(account->id, flag == QLatin1String("yes")))
            co_return fail(db.lastError());
        logLine(QStringLiteral("%1 is now %2")
                    .arg(account->email, flag == QLatin1String("yes") ? QStringLiteral("premium")
                                                                      : QStringLiteral("free")));
        co_return 0;
    }

    if (command == QLatin1String("set-limit")) {
        if (!expectArguments(options, 2, "EMAIL BYTES"))
            co_return 2;
        bool ok = false;
        // The text must be a plain integer: "0" is accepted, while "10GB" and "-5" are refused.
        const qint64 bytes = options.arguments[1].toLongLong(&ok);
        if (!ok || bytes < 0)
            co_return fail(QStringLiteral("the limit is a byte count"));
        const auto account = accountOrComplain(db, options.arguments[0]);
        if (!account)
            co_return 1;
        if (!db.setDataLimit(account->id, bytes))
            co_return fail(db.lastError());
        logLine(
            QStringLiteral("%1 may now use %2 bytes").arg(account->email, QString::number(bytes)));
        co_return 0;
    }

    // reset-usage
    if (!expectArguments(options, 1, "EMAIL"))
        co_return 2;
    const auto account = accountOrComplain(db, options.arguments[0]);
    if (!account)
        co_return 1;
    if (!db.resetUsage(account->id))
        co_return fail(db.lastError());
    logLine(QStringLiteral("%1 has used 0 bytes now").arg(account->email));
    co_return 0;
}

} // namespace backend
