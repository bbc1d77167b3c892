/*
 * Turns a database setting into an open SQLite or PostgreSQL connection, creates or upgrades the
 * tables, and runs the queries on accounts, sessions, password resets and WireGuard peers.
 * DatabaseSettings::parse() feeds the constructor, and open() has to succeed before any query,
 * because queries find the connection through m_connectionName. They run through execute(), which
 * leaves the driver's message in m_lastError on failure. Times are whole seconds since 1970, and
 * digests and keys are stored as text. Methods that run several statements join a caller's
 * transaction, except createReset(), which opens its own.
 */
#include "database.h"

#include "server_catalog.h"

#include <QDateTime>
#include <QDir>
#include <QSqlDatabase>
#include <QSqlError>
#include <QSqlQuery>
#include <QSqlRecord>
#include <QUrl>
#include <QUrlQuery>
#include <QUuid>
#include <QVariant>
#include <limits>

namespace backend {

namespace {

// The same tables on both engines; only the key column of users differs.
QStringList schemaStatements(DatabaseSettings::Kind kind)
{
    // Both forms draw ids from a counter that does not go back after a delete, so the id of a
    // removed account is not handed to a new one.
    const QString userKey = kind == DatabaseSettings::Kind::Postgres
                                ? QStringLiteral("id BIGSERIAL PRIMARY KEY")
                                : QStringLiteral("id INTEGER PRIMARY KEY AUTOINCREMENT");
    // Order matters: users comes first because later tables refer to it, and an index follows its
    // table. IF NOT EXISTS lets the whole list run at each start. The UNIQUE pair in peers stops
    // two accounts from holding one address on a server. peer_removals has no reference to users,
    // so a key still waiting for removal outlives its account.
    return {
        QStringLiteral("CREATE TABLE IF NOT EXISTS users ("
                       "%1, "
                       "email TEXT NOT NULL, "
                       "email_key TEXT NOT NULL UNIQUE, "
                       "name TEXT NOT NULL, "
                       "password_hash TEXT NOT NULL, "
                       "is_premium INTEGER NOT NULL DEFAULT 0, "
                       "data_used_bytes BIGINT NOT NULL DEFAULT 0, "
                       "data_limit_bytes BIGINT NOT NULL, "
                       "created_at BIGINT NOT NULL)")
            .arg(userKey),
        QStringLiteral("CREATE TABLE IF NOT EXISTS sessions ("
                       "token_digest TEXT PRIMARY KEY, "
                       "user_id BIGINT NOT NULL REFERENCES users(id) ON DELETE CASCADE, "
                       "created_at BIGINT NOT NULL, "
                       "last_used_at BIGINT NOT NULL DEFAULT 0)"),
        QStringLiteral("CREATE INDEX IF NOT EXISTS sessions_user ON sessions(user_id)"),
        QStringLiteral("CREATE TABLE IF NOT EXISTS password_resets ("
                       "token_digest TEXT PRIMARY KEY, "
                       "user_id BIGINT NOT NULL REFERENCES users(id) ON DELETE CASCADE, "
                       "expires_at BIGINT NOT NULL, "
                       "used INTEGER NOT NULL DEFAULT 0, "
                       "created_at BIGINT NOT NULL DEFAULT 0)"),
        QStringLiteral("CREATE INDEX IF NOT EXISTS password_resets_user ON "
                       "password_resets(user_id)"),
        QStringLiteral("CREATE TABLE IF NOT EXISTS peers ("
                       "user_id BIGINT NOT NULL REFERENCES users(id) ON DELETE CASCADE, "
                       "server_id BIGINT NOT NULL, "
                       "address TEXT NOT NULL, "
                       "public_key TEXT, "
                       "session_digest TEXT, "
                       "updated_at BIGINT NOT NULL, "
                       "PRIMARY KEY (user_id, server_id), "
                       "UNIQUE (server_id, address))"),
        QStringLiteral("CREATE INDEX IF NOT EXISTS peers_session ON peers(session_digest)"),
        // Keys whose removal from an interface failed; retried until wg succeeds.
        QStringLiteral("CREATE TABLE IF NOT EXISTS peer_removals ("
                       "server_id BIGINT NOT NULL, "
                       "public_key TEXT NOT NULL, "
                       "since BIGINT NOT NULL, "
                       "PRIMARY KEY (server_id, public_key))"),
    };
}

// Columns added after the first release, for databases made before them.
struct AddedColumn {
    const char *table;
    const char *column;
    // Added to tables that may already hold rows, so a NOT NULL column needs a DEFAULT here.
    const char *definition;
    const char *fill; // run once after adding, may be null
};
// Each entry repeats a column that schemaStatements() also creates, so a new database already has
// it and open() skips the entry. A column added later belongs in both places.
constexpr AddedColumn kAddedColumns[] = {
    // Sessions of an upgraded database count as used at the upgrade.
    {"sessions", "last_used_at", "BIGINT NOT NULL DEFAULT 0",
     "UPDATE sessions SET last_used_at = ?"},
    {"password_resets", "created_at", "BIGINT NOT NULL DEFAULT 0", nullptr},
};

// readAccount() reads these columns by position, so the order here and the indexes there must
// change together.
const QString kAccountColumns =
    QStringLiteral("id, email, name, password_hash, is_premium, data_used_bytes, data_limit_bytes");

// The query must already stand on a row selected with kAccountColumns, in that order.
Account readAccount(const QSqlQuery &query)
{
    Account a;
    a.id = query.value(0).toLongLong();
    a.email = query.value(1).toString();
    a.name = query.value(2).toString();
    a.passwordHash = query.value(3).toString().toLatin1();
    a.isPremium = query.value(4).toLongLong() != 0;
    a.dataUsedBytes = query.value(5).toLongLong();
    a.dataLimitBytes = query.value(6).toLongLong();
    return a;
}

} // namespace

qint64 nowSeconds()
{
    return QDateTime::currentSecsSinceEpoch();
}

// Accepts three forms: an empty spec for the default file in dataDir, a PostgreSQL URI, or a
// SQLite path with or without the "sqlite:" prefix. *error is written only when the result is
// nullopt, so the pointer must be valid for any spec that can fail.
std::optional<DatabaseSettings> DatabaseSettings::parse(const QString &spec, const QString &dataDir,
                                                        QString *error)
{
    DatabaseSettings settings;
    if (spec.isEmpty()) {
        settings.sqlitePath = QDir(dataDir).filePath(QStringLiteral("velmora.sqlite3"));
        return settings;
    }
    if (spec.startsWith(QLatin1String("postgres://")) ||
        spec.startsWith(QLatin1String("postgresql://"))) {
        const QUrl url(spec, QUrl::StrictMode);
        // As in libpq's own URIs, a host parameter names the server instead, which may be
        // the folder of its Unix socket: postgresql://USER@/DBNAME?host=/run/postgresql
        const QString hostParameter =
            QUrlQuery(url).queryItemValue(QStringLiteral("host"), QUrl::FullyDecoded);
        const QString host = hostParameter.isEmpty() ? url.host() : hostParameter;
        // The path includes its leading slash, so "/" has size 1 and names no database, while
        // "/app" passes and mid(1) below gives "app". The user name is required as well; a
        // password is not.
        if (!url.isValid() || host.isEmpty() || url.path().size() < 2 || url.userName().isEmpty()) {
            *error = QStringLiteral("a PostgreSQL database is given as "
                                    "postgresql://USER@HOST[:PORT]/DBNAME");
            return std::nullopt;
        }
        settings.kind = Kind::Postgres;
        settings.host = host;
        settings.port = url.port(5432);
        settings.userName = url.userName();
        settings.password = url.password();
        settings.databaseName = url.path().mid(1);
        return settings;
    }
    // The prefix is seven characters long: "sqlite:/data/a.db" becomes "/data/a.db", and a bare
    // "/data/a.db" stays as it is. "sqlite:" alone leaves an empty path and is refused below.
    settings.sqlitePath = spec.startsWith(QLatin1String("sqlite:")) ? spec.mid(7) : spec;
    if (settings.sqlitePath.isEmpty()) {
        *error = QStringLiteral("the SQLite database needs a file path");
        return std::nullopt;
    }
    return settings;
}

// Leaves the password out, because open() puts this text into its error message.
QString DatabaseSettings::describe() const
{
    if (kind == Kind::Sqlite)
        return QStringLiteral("SQLite %1").arg(sqlitePath);
    return QStringLiteral("PostgreSQL %1@%2:%3/%4").arg(userName, host).arg(port).arg(databaseName);
}

// The password hash is deliberately not among the fields, since this object is meant for API
// replies.
QJsonObject Account::toApiJson() const
{
    return QJsonObject{
        {QStringLiteral("id"), id},
        {QStringLiteral("email"), email},
        {QStringLiteral("name"), name},
        {QStringLiteral("is_premium"), isPremium},
        {QStringLiteral("data_used_bytes"), dataUsedBytes},
        {QStringLiteral("data_limit_bytes"), dataLimitBytes},
    };
}

// Qt keeps connections in a table shared by the process and keyed by name. The random part lets
// several Database objects exist side by side without replacing each other's connection. Nothing
// is opened yet.
Database::Database(DatabaseSettings settings)
    : m_settings(std::move(settings)),
      m_connectionName(QStringLiteral("velmora-") + QUuid::createUuid().toString(QUuid::Id128))
{}

Database::~Database()
{
    {
        // The inner block destroys this handle before removeDatabase() runs; Qt warns and leaves
        // queries unusable if a connection is removed while a handle still refers to it. The false
        // keeps the lookup from opening a closed connection just to close it again.
        QSqlDatabase db = QSqlDatabase::database(m_connectionName, false);
        if (db.isValid())
            db.close();
    }
    QSqlDatabase::removeDatabase(m_connectionName);
}

// Goes from driver check to connection, then tables, then missing columns, and stops at the first
// failure with *error filled. Statements that succeeded before a failure stay in effect, and the
// next start passes over tables and columns that exist.
bool Database::open(QString *error)
{
    const bool postgres = m_settings.kind == DatabaseSettings::Kind::Postgres;
    const QString driver = postgres ? QStringLiteral("QPSQL") : QStringLiteral("QSQLITE");
    if (!QSqlDatabase::isDriverAvailable(driver)) {
        *error = QStringLiteral("the Qt SQL driver %1 is not installed").arg(driver);
        return false;
    }
    QSqlDatabase db = QSqlDatabase::addDatabase(driver, m_connectionName);
    if (postgres) {
        db.setHostName(m_settings.host);
        db.setPort(m_settings.port);
        db.setDatabaseName(m_settings.databaseName);
        db.setUserName(m_settings.userName);
        db.setPassword(m_settings.password);
        db.setConnectOptions(QStringLiteral("connect_timeout=5"));
    } else {
        db.setDatabaseName(m_settings.sqlitePath);
        // The admin command may write while the service runs.
        db.setConnectOptions(QStringLiteral("QSQLITE_BUSY_TIMEOUT=5000"));
    }
    if (!db.open()) {
        *error =
            QStringLiteral("cannot open %1: %2").arg(m_settings.describe(), db.lastError().text());
        return false;
    }
    QStringList statements;
    if (!postgres) {
        // SQLite enforces foreign keys per connection and has them off by default, so without this
        // the ON DELETE CASCADE clauses would do nothing. WAL lets readers continue while another
        // process writes.
        statements << QStringLiteral("PRAGMA foreign_keys = ON")
                   << QStringLiteral("PRAGMA journal_mode = WAL");
    }
    statements << schemaStatements(m_settings.kind);
    for (const auto &statement : statements) {
        QSqlQuery query(db);
        if (!query.exec(statement)) {
            *error = QStringLiteral("cannot prepare the tables: %1").arg(query.lastError().text());
            return false;
        }
    }
    for (const auto &added : kAddedColumns) {
        const QString table = QLatin1String(added.table);
        // Looking at the real table makes the upgrade repeatable, since adding a column that
        // exists would be an error on both engines.
        if (db.record(table).contains(QLatin1String(added.column)))
            continue;
        QSqlQuery query(db);
        bool ok = query.exec(
            QStringLiteral("ALTER TABLE %1 ADD COLUMN %2 %3")
                .arg(table, QLatin1String(added.column), QLatin1String(added.definition)));
        if (ok && added.fill) {
            // The fill statement has one placeholder, which takes the current time. Without it,
            // upgraded sessions would keep last_used_at = 0 and idleSessions() would list them at
            // once for any positive cutoff.
            query.prepare(QLatin1String(added.fill));
            query.addBindValue(nowSeconds());
            ok = query.exec();
        }
        if (!ok) {
            *error = QStringLiteral("cannot upgrade the tables: %1").arg(query.lastError().text());
            return false;
        }
    }
    return true;
}

// A failure here does not set m_lastError; createReset() fetches the driver's text itself.
bool Database::transaction()
{
    return QSqlDatabase::database(m_connectionName).transaction();
}

bool Database::commit()
{
    QSqlDatabase db = QSqlDatabase::database(m_connectionName);
    if (db.commit())
        return true;
    // The message is taken before the rollback, which could replace it. The rollback matters
    // because a failed commit, for instance on a busy SQLite file, can leave the transaction open
    // and block the next one.
    m_lastError = db.lastError().text();
    db.rollback();
    return false;
}

void Database::rollback()
{
    QSqlDatabase::database(m_connectionName).rollback();
}

// Expects a prepared query with its values bound. m_lastError is not cleared on success, so it
// means something only right after a call that failed.
bool Database::execute(QSqlQuery &query)
{
    if (query.exec())
        return true;
    m_lastError = query.lastError().text();
    return false;
}

// No matching row and a failed statement both give nullopt; only the failure changes m_lastError.
std::optional<Account> Database::oneAccount(QSqlQuery &query)
{
    if (!execute(query) || !query.next())
        return std::nullopt;
    return readAccount(query);
}

// *id is written only for Created. The new account starts without premium and with zero usage,
// whatever the caller passes.
Database::CreateResult Database::createAccount(const QString &email, const QString &emailKey,
                                               const QString &name, const QByteArray &passwordHash,
                                               qint64 dataLimitBytes, qint64 *id)
{
    // This lookup exists to tell a taken address apart from other failures. The UNIQUE constraint
    // on email_key is what actually prevents two accounts with one key.
    if (accountByEmailKey(emailKey))
        return CreateResult::Duplicate;
    QSqlQuery query(QSqlDatabase::database(m_connectionName));
    query.prepare(QStringLiteral(
        "INSERT INTO users (email, email_key, name, password_hash, is_premium, data_used_bytes, "
        "data_limit_bytes, created_at) VALUES (?, ?, ?, ?, 0, 0, ?, ?) RETURNING id"));
    query.addBindValue(email);
    query.addBindValue(emailKey);
    query.addBindValue(name);
    query.addBindValue(QString::fromLatin1(passwordHash));
    query.addBindValue(dataLimitBytes);
    query.addBindValue(nowSeconds());
    if (!execute(query) || !query.next()) {
        // Another process may have taken the address between the check and the insert.
        return CreateResult::Failed;
    }
    *id = query.value(0).toLongLong();
    return CreateResult::Created;
}

// The comparison is exact, so the key must be in the same form that was given to createAccount().
std::optional<Account> Database::accountByEmailKey(const QString &emailKey)
{
    QSqlQuery query(QSqlDatabase::database(m_connectionName));
    query.prepare(QStringLiteral("SELECT %1 FROM users WHERE email_key = ?").arg(kAccountColumns));
    query.addBindValue(emailKey);
    return oneAccount(query);
}

std::optional<Account> Database::accountById(qint64 id)
{
    QSqlQuery query(QSqlDatabase::database(m_connectionName));
    query.prepare(QStringLiteral("SELECT %1 FROM users WHERE id = ?").arg(kAccountColumns));
    query.addBindValue(id);
    return oneAccount(query);
}

// An empty list can mean no accounts or a failed query.
QList<Account> Database::accounts()
{
    QList<Account> result;
    QSqlQuery query(QSqlDatabase::database(m_connectionName));
    query.prepare(QStringLiteral("SELECT %1 FROM users ORDER BY id").arg(kAccountColumns));
    if (!execute(query))
        return result;
    while (query.next())
        result.append(readAccount(query));
    return result;
}

bool Database::setPremium(qint64 id, bool premium)
{
    QSqlQuery query(QSqlDatabase::database(m_connectionName));
    query.prepare(QStringLiteral("UPDATE users SET is_premium = ? WHERE id = ?"));
    query.addBindValue(premium ? 1 : 0);
    query.addBindValue(id);
    // Both engines count matched rows even when the value stays the same, so setting premium twice
    // succeeds twice. False therefore means an unknown id or a failed statement.
    return execute(query) && query.numRowsAffected() == 1;
}

// Recorded usage is not compared with the new limit, so a limit below the current usage is
// accepted.
bool Database::setDataLimit(qint64 id, qint64 bytes)
{
    QSqlQuery query(QSqlDatabase::database(m_connectionName));
    query.prepare(QStringLiteral("UPDATE users SET data_limit_bytes = ? WHERE id = ?"));
    query.addBindValue(bytes);
    query.addBindValue(id);
    return execute(query) && query.numRowsAffected() == 1;
}

bool Database::resetUsage(qint64 id)
{
    QSqlQuery query(QSqlDatabase::database(m_connectionName));
    query.prepare(QStringLiteral("UPDATE users SET data_used_bytes = 0 WHERE id = ?"));
    query.addBindValue(id);
    return execute(query) && query.numRowsAffected() == 1;
}

// The hash is written first, and resets are spent only if exactly one row changed. The two writes
// stand or fall together only inside a caller's transaction(). Sessions stay signed in here;
// deleteSessionsOf() is the call that ends them.
bool Database::setPasswordHash(qint64 id, const QByteArray &hash)
{
    QSqlQuery query(QSqlDatabase::database(m_connectionName));
    query.prepare(QStringLiteral("UPDATE users SET password_hash = ? WHERE id = ?"));
    query.addBindValue(QString::fromLatin1(hash));
    query.addBindValue(id);
    // Reset links sent before the change must not work after it.
    return execute(query) && query.numRowsAffected() == 1 && spendResets(id);
}

// Adds in a single statement, so two processes reporting at once lose no bytes, and returns the
// row as it is after the addition. The data limit is not enforced here; the returned account
// carries both numbers. nullopt covers an unknown id, a sum that would not fit and a failed
// statement.
std::optional<Account> Database::addUsage(qint64 id, qint64 delta)
{
    QSqlQuery query(QSqlDatabase::database(m_connectionName));
    // The bound ceiling keeps the sum inside a signed 64-bit column.
    query.prepare(QStringLiteral("UPDATE users SET data_used_bytes = data_used_bytes + ? "
                                 "WHERE id = ? AND data_used_bytes <= ? RETURNING %1")
                      .arg(kAccountColumns));
    query.addBindValue(delta);
    query.addBindValue(id);
    // With delta = 100 the ceiling is 9223372036854775707: a row at that value lands exactly on
    // the maximum, and one byte more matches no row. delta must not be negative, or this
    // subtraction itself overflows.
    query.addBindValue(std::numeric_limits<qint64>::max() - delta);
    return oneAccount(query);
}

// The digest is the primary key and user_id must exist, so a repeated digest or an unknown account
// makes the insert fail.
bool Database::createSession(qint64 userId, const QByteArray &digest)
{
    QSqlQuery query(QSqlDatabase::database(m_connectionName));
    query.prepare(
        QStringLiteral("INSERT INTO sessions (token_digest, user_id, created_at, last_used_at) "
                       "VALUES (?, ?, ?, ?)"));
    const qint64 now = nowSeconds();
    query.addBindValue(QString::fromLatin1(digest));
    query.addBindValue(userId);
    query.addBindValue(now);
    query.addBindValue(now);
    return execute(query);
}

// usedSince is the oldest last use still accepted, inclusive: at time 10000 with 3600 seconds
// allowed, the caller passes 6400, and a session last used at 6400 still works. Unknown and lapsed
// sessions both give nullopt. The lookup does not renew the session; touchSession() does.
std::optional<Account> Database::accountForSession(const QByteArray &digest, qint64 usedSince)
{
    QSqlQuery query(QSqlDatabase::database(m_connectionName));
    query.prepare(QStringLiteral("SELECT %1 FROM users WHERE id = "
                                 "(SELECT user_id FROM sessions WHERE token_digest = ? AND "
                                 "last_used_at >= ?)")
                      .arg(kAccountColumns));
    query.addBindValue(QString::fromLatin1(digest));
    query.addBindValue(usedSince);
    return oneAccount(query);
}

// True means the statement ran, not that a row changed: an unknown digest or a second call within
// the same second also returns true. The last condition also keeps last_used_at from moving
// backwards when the clock does.
bool Database::touchSession(const QByteArray &digest, qint64 now)
{
    QSqlQuery query(QSqlDatabase::database(m_connectionName));
    // At most one write per session and second.
    query.prepare(QStringLiteral("UPDATE sessions SET last_used_at = ? WHERE token_digest = ? "
                                 "AND last_used_at < ?"));
    query.addBindValue(now);
    query.addBindValue(QString::fromLatin1(digest));
    query.addBindValue(now);
    return execute(query);
}

// Uses a strict comparison where accountForSession() uses >=, so with one cutoff a session is
// either accepted there or listed here, not both. The sessions are listed rather than deleted,
// which leaves time to look up their peers first.
QList<QByteArray> Database::idleSessions(qint64 usedBefore)
{
    QList<QByteArray> result;
    QSqlQuery query(QSqlDatabase::database(m_connectionName));
    query.prepare(QStringLiteral("SELECT token_digest FROM sessions WHERE last_used_at < ?"));
    query.addBindValue(usedBefore);
    if (!execute(query))
        return result;
    while (query.next())
        result.append(query.value(0).toString().toLatin1());
    return result;
}

// peers.session_digest is not a foreign key, so peer rows keep the digest of a deleted session and
// livePeersOfSession() still finds them. Deleting an unknown digest returns true.
bool Database::deleteSession(const QByteArray &digest)
{
    QSqlQuery query(QSqlDatabase::database(m_connectionName));
    query.prepare(QStringLiteral("DELETE FROM sessions WHERE token_digest = ?"));
    query.addBindValue(QString::fromLatin1(digest));
    return execute(query);
}

bool Database::deleteSessionsOf(qint64 userId)
{
    QSqlQuery query(QSqlDatabase::database(m_connectionName));
    query.prepare(QStringLiteral("DELETE FROM sessions WHERE user_id = ?"));
    query.addBindValue(userId);
    return execute(query);
}

// Removes the account's expired resets, spends the remaining ones and inserts the new one, all or
// nothing. Without the transaction, a failed insert would leave the user with the old link spent
// and no new one. It must not be called inside another transaction.
bool Database::createReset(qint64 userId, const QByteArray &digest, qint64 expiresAt, qint64 now)
{
    if (!transaction()) {
        m_lastError = QSqlDatabase::database(m_connectionName).lastError().text();
        return false;
    }
    // One live link per account: a new one spends the others, and spent ones that expired go.
    QSqlQuery query(QSqlDatabase::database(m_connectionName));
    query.prepare(QStringLiteral("DELETE FROM password_resets WHERE user_id = ? AND "
                                 "expires_at <= ?"));
    query.addBindValue(userId);
    query.addBindValue(now);
    // The && skips spending when the delete failed, and ok then skips the insert as well.
    bool ok = execute(query) && spendResets(userId);
    if (ok) {
        query.prepare(QStringLiteral("INSERT INTO password_resets (token_digest, user_id, "
                                     "expires_at, used, created_at) VALUES (?, ?, ?, 0, ?)"));
        query.addBindValue(QString::fromLatin1(digest));
        query.addBindValue(userId);
        query.addBindValue(expiresAt);
        query.addBindValue(now);
        ok = execute(query);
    }
    if (!ok) {
        // execute() has already stored the reason in m_lastError, and rollback() does not touch
        // it.
        rollback();
        return false;
    }
    return commit();
}

std::optional<qint64> Database::lastResetAt(qint64 userId)
{
    QSqlQuery query(QSqlDatabase::database(m_connectionName));
    query.prepare(QStringLiteral("SELECT MAX(created_at) FROM password_resets WHERE user_id = ?"));
    query.addBindValue(userId);
    // MAX over no rows still returns one row, holding NULL, so the null check is what detects an
    // account without resets. Spent and expired rows count too, as long as they are still stored.
    if (!execute(query) || !query.next() || query.value(0).isNull())
        return std::nullopt;
    return query.value(0).toLongLong();
}

// Marks rows instead of deleting them, so lastResetAt() can still see when they were created. An
// account without resets is a success.
bool Database::spendResets(qint64 userId)
{
    QSqlQuery query(QSqlDatabase::database(m_connectionName));
    query.prepare(QStringLiteral("UPDATE password_resets SET used = 1 WHERE user_id = ?"));
    query.addBindValue(userId);
    return execute(query);
}

// Only looks and spends nothing, so a later consumeReset() may still find the link gone. Expiry is
// exclusive: a reset with expires_at 1000 is live at 999 and dead at 1000, matching the cleanup in
// createReset(). A failed query also reads as not live.
bool Database::resetIsLive(const QByteArray &digest, qint64 now)
{
    QSqlQuery query(QSqlDatabase::database(m_connectionName));
    query.prepare(QStringLiteral("SELECT user_id FROM password_resets WHERE token_digest = ? "
                                 "AND used = 0 AND expires_at > ?"));
    query.addBindValue(QString::fromLatin1(digest));
    query.addBindValue(now);
    return execute(query) && query.next();
}

// Checks and marks the reset in one UPDATE, so of two requests with the same link only one gets a
// row back. Calling resetIsLive() and then marking would leave a gap between them.
std::optional<qint64> Database::consumeReset(const QByteArray &digest, qint64 now)
{
    QSqlQuery query(QSqlDatabase::database(m_connectionName));
    query.prepare(QStringLiteral("UPDATE password_resets SET used = 1 WHERE token_digest = ? "
                                 "AND used = 0 AND expires_at > ? RETURNING user_id"));
    query.addBindValue(QString::fromLatin1(digest));
    query.addBindValue(now);
    if (!execute(query) || !query.next())
        return std::nullopt;
    const qint64 userId = query.value(0).toLongLong();
    // Ends the RETURNING statement, which SQLite would otherwise keep active while spendResets()
    // writes to the same table.
    query.finish();
    // Any other link of the account is spent with it.
    if (!spendResets(userId))
        return std::nullopt;
    return userId;
}

// Shared reader for the four peer SELECTs, which must list their columns in the order read here. A
// failed query gives an empty list.
QList<PeerRecord> Database::peers(QSqlQuery &query)
{
    QList<PeerRecord> result;
    if (!execute(query))
        return result;
    while (query.next()) {
        PeerRecord peer;
        peer.userId = query.value(0).toLongLong();
        peer.serverId = query.value(1).toLongLong();
        // Text that is not an IPv4 address becomes 0 instead of dropping the row, so the peer can
        // still be found and released.
        peer.address = parseIpv4(query.value(2).toString()).value_or(0);
        // A NULL key or digest arrives as an empty array, which is how callers recognise a peer
        // without a key.
        peer.publicKey = query.value(3).toString().toLatin1();
        peer.sessionDigest = query.value(4).toString().toLatin1();
        peer.updatedAt = query.value(5).toLongLong();
        result.append(peer);
    }
    return result;
}

std::optional<PeerRecord> Database::peer(qint64 userId, qint64 serverId)
{
    QSqlQuery query(QSqlDatabase::database(m_connectionName));
    query.prepare(QStringLiteral("SELECT user_id, server_id, address, public_key, session_digest, "
                                 "updated_at FROM peers WHERE user_id = ? AND server_id = ?"));
    query.addBindValue(userId);
    query.addBindValue(serverId);
    const auto list = peers(query);
    if (list.isEmpty())
        return std::nullopt;
    return list.first();
}

// Failure is kept apart from an empty set: a caller picking a free address would otherwise take a
// failed query to mean that the whole range is free. Addresses of peers without a key count as in
// use, because their rows still hold them.
std::optional<QSet<quint32>> Database::addressesInUse(qint64 serverId)
{
    QSqlQuery query(QSqlDatabase::database(m_connectionName));
    query.prepare(QStringLiteral("SELECT address FROM peers WHERE server_id = ?"));
    query.addBindValue(serverId);
    if (!execute(query))
        return std::nullopt;
    QSet<quint32> result;
    while (query.next()) {
        if (const auto address = parseIpv4(query.value(0).toString()))
            result.insert(*address);
    }
    return result;
}

// Reserves the address before any key exists. A second row for the same account and server, or an
// address already taken on that server, fails on the table's constraints, which settles races
// between callers that chose the same address.
bool Database::insertPeer(qint64 userId, qint64 serverId, quint32 address)
{
    QSqlQuery query(QSqlDatabase::database(m_connectionName));
    query.prepare(QStringLiteral("INSERT INTO peers (user_id, server_id, address, public_key, "
                                 "session_digest, updated_at) VALUES (?, ?, ?, NULL, NULL, ?)"));
    query.addBindValue(userId);
    query.addBindValue(serverId);
    query.addBindValue(ipv4Text(address));
    query.addBindValue(nowSeconds());
    return execute(query);
}

// Needs a row made by insertPeer(); without one no row changes and the result is false. The
// previous key is overwritten and not reported, so a caller that must take it off the interface
// has to read it with peer() first.
bool Database::setPeerKey(qint64 userId, qint64 serverId, const QByteArray &publicKey,
                          const QByteArray &sessionDigest)
{
    QSqlQuery query(QSqlDatabase::database(m_connectionName));
    query.prepare(QStringLiteral("UPDATE peers SET public_key = ?, session_digest = ?, "
                                 "updated_at = ? WHERE user_id = ? AND server_id = ?"));
    query.addBindValue(QString::fromLatin1(publicKey));
    query.addBindValue(QString::fromLatin1(sessionDigest));
    query.addBindValue(nowSeconds());
    query.addBindValue(userId);
    query.addBindValue(serverId);
    return execute(query) && query.numRowsAffected() == 1;
}

// Clears the key only if it is still the given one. If key A was replaced by B, clearing A matches
// nothing, B stays and the call still returns true. The row and its address remain reserved until
// releasePeer().
bool Database::clearPeerKey(qint64 userId, qint64 serverId, const QByteArray &publicKey)
{
    QSqlQuery query(QSqlDatabase::database(m_connectionName));
    query.prepare(QStringLiteral("UPDATE peers SET public_key = NULL, session_digest = NULL, "
                                 "updated_at = ? WHERE user_id = ? AND server_id = ? AND "
                                 "public_key = ?"));
    query.addBindValue(nowSeconds());
    query.addBindValue(userId);
    query.addBindValue(serverId);
    query.addBindValue(QString::fromLatin1(publicKey));
    return execute(query);
}

// Finds peers whose current key was set under this session; setPeerKey() from another session
// moves the peer to that one.
QList<PeerRecord> Database::livePeersOfSession(const QByteArray &digest)
{
    QSqlQuery query(QSqlDatabase::database(m_connectionName));
    query.prepare(QStringLiteral(
        "SELECT user_id, server_id, address, public_key, session_digest, "
        "updated_at FROM peers WHERE session_digest = ? AND public_key IS NOT NULL"));
    query.addBindValue(QString::fromLatin1(digest));
    return peers(query);
}

// Covers the account's peers on all servers, whichever session set their keys.
QList<PeerRecord> Database::livePeersOfAccount(qint64 userId)
{
    QSqlQuery query(QSqlDatabase::database(m_connectionName));
    query.prepare(
        QStringLiteral("SELECT user_id, server_id, address, public_key, session_digest, "
                       "updated_at FROM peers WHERE user_id = ? AND public_key IS NOT NULL"));
    query.addBindValue(userId);
    return peers(query);
}

} // namespace backend

namespace backend {

// Lists peers without a key and peers whose row last changed before idleBefore, oldest change
// first within a server. Idle peers may still hold a key, so clearPeerKey() has to come before
// releasePeer() for them.
QList<PeerRecord> Database::reclaimablePeers(std::optional<qint64> serverId, qint64 idleBefore)
{
    QSqlQuery query(QSqlDatabase::database(m_connectionName));
    // The parentheses keep the optional server condition applying to both halves of the OR, since
    // AND binds tighter. With a server the clause ends in "updated_at < ?) AND server_id = ?", so
    // idleBefore must be bound first.
    query.prepare(QStringLiteral("SELECT user_id, server_id, address, public_key, session_digest, "
                                 "updated_at FROM peers WHERE (public_key IS NULL OR "
                                 "updated_at < ?)%1 ORDER BY server_id, updated_at")
                      .arg(serverId ? QStringLiteral(" AND server_id = ?") : QString()));
    query.addBindValue(idleBefore);
    if (serverId)
        query.addBindValue(*serverId);
    return peers(query);
}

// Deletes the row and so frees its address, but only while no key is set. If setPeerKey() ran
// after the peer was listed, nothing matches, the result is false and the peer keeps its address.
bool Database::releasePeer(qint64 userId, qint64 serverId)
{
    QSqlQuery query(QSqlDatabase::database(m_connectionName));
    query.prepare(QStringLiteral("DELETE FROM peers WHERE user_id = ? AND server_id = ? AND "
                                 "public_key IS NULL"));
    query.addBindValue(userId);
    query.addBindValue(serverId);
    return execute(query) && query.numRowsAffected() == 1;
}

// A key that is already waiting keeps its first "since" time and the call still succeeds, so
// repeated failures do not move it to the back of the queue.
bool Database::addPendingRemoval(qint64 serverId, const QByteArray &publicKey)
{
    QSqlQuery query(QSqlDatabase::database(m_connectionName));
    query.prepare(QStringLiteral("INSERT INTO peer_removals (server_id, public_key, since) "
                                 "VALUES (?, ?, ?) ON CONFLICT DO NOTHING"));
    query.addBindValue(serverId);
    query.addBindValue(QString::fromLatin1(publicKey));
    query.addBindValue(nowSeconds());
    return execute(query);
}

// Returns true when no such entry exists, so it can be repeated.
bool Database::dropPendingRemoval(qint64 serverId, const QByteArray &publicKey)
{
    QSqlQuery query(QSqlDatabase::database(m_connectionName));
    query.prepare(QStringLiteral("DELETE FROM peer_removals WHERE server_id = ? AND "
                                 "public_key = ?"));
    query.addBindValue(serverId);
    query.addBindValue(QString::fromLatin1(publicKey));
    return execute(query);
}

// Gives server and key pairs, longest waiting first. An empty list can also mean that the query
// failed.
QList<QPair<qint64, QByteArray>> Database::pendingRemovals()
{
    QList<QPair<qint64, QByteArray>> result;
    QSqlQuery query(QSqlDatabase::database(m_connectionName));
    query.prepare(QStringLiteral("SELECT server_id, public_key FROM peer_removals ORDER BY since"));
    if (!execute(query))
        return result;
    while (query.next())
        result.append({query.value(0).toLongLong(), query.value(1).toString().toLatin1()});
    return result;
}

} // namespace backend
