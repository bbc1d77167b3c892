#pragma once

#include <QByteArray>
#include <QJsonObject>
#include <QList>
#include <QPair>
#include <QSet>
#include <QString>
#include <optional>

class QSqlQuery;

namespace backend {

// Where the accounts live: one SQLite file in the data folder, or a PostgreSQL database.
struct DatabaseSettings {
    enum class Kind { Sqlite, Postgres };
    Kind kind = Kind::Sqlite;
    QString sqlitePath;
    QString host;
    int port = 5432;
    QString databaseName;
    QString userName;
    QString password; // never printed

    // "sqlite:PATH", a bare path, or "postgresql://USER@HOST:PORT/DBNAME" (the host may
    // instead be a ?host= parameter, such as a Unix socket folder). An empty spec means the
    // SQLite file velmora.sqlite3 in dataDir.
    static std::optional<DatabaseSettings> parse(const QString &spec, const QString &dataDir,
                                                 QString *error);
    // For log lines: the location without the password.
    QString describe() const;
};

struct Account {
    qint64 id = 0;
    QString email;
    QString name;
    QByteArray passwordHash;
    bool isPremium = false;
    qint64 dataUsedBytes = 0;
    qint64 dataLimitBytes = 0;

    // Free accounts may use the tunnel until they reach their limit; premium ones always.
    bool allowed() const { return isPremium || dataUsedBytes < dataLimitBytes; }
    QJsonObject toApiJson() const;
};

// A tunnel address handed to one account on one server, and the public key of the key
// pair most recently issued for it (none once revoked).
struct PeerRecord {
    qint64 userId = 0;
    qint64 serverId = 0;
    quint32 address = 0;
    QByteArray publicKey;
    QByteArray sessionDigest;
    qint64 updatedAt = 0; // last issue or revocation of a key
};

// Every statement is prepared with bound values; nothing from a request is pasted into SQL.
class Database final {
public:
    explicit Database(DatabaseSettings settings);
    ~Database();
    Database(const Database &) = delete;
    Database &operator=(const Database &) = delete;

    // Opens the connection and creates the tables that are missing.
    bool open(QString *error);
    QString lastError() const { return m_lastError; }

    bool transaction();
    bool commit();
    void rollback();

    enum class CreateResult { Created, Duplicate, Failed };
    CreateResult createAccount(const QString &email, const QString &emailKey, const QString &name,
                               const QByteArray &passwordHash, qint64 dataLimitBytes, qint64 *id);
    std::optional<Account> accountByEmailKey(const QString &emailKey);
    std::optional<Account> accountById(qint64 id);
    QList<Account> accounts();
    bool setPremium(qint64 id, bool premium);
    bool setDataLimit(qint64 id, qint64 bytes);
    bool resetUsage(qint64 id);
    bool setPasswordHash(qint64 id, const QByteArray &hash);
    // Adds delta to the usage; fails (nullopt) when the sum would overflow.
    std::optional<Account> addUsage(qint64 id, qint64 delta);

    bool createSession(qint64 userId, const QByteArray &digest);
    // The account of a session used at usedSince or later; older ones count as ended.
    std::optional<Account> accountForSession(const QByteArray &digest, qint64 usedSince);
    bool touchSession(const QByteArray &digest, qint64 now);
    QList<QByteArray> idleSessions(qint64 usedBefore);
    bool deleteSession(const QByteArray &digest);
    bool deleteSessionsOf(qint64 userId);

    // Stores a new reset and spends the account's earlier ones.
    bool createReset(qint64 userId, const QByteArray &digest, qint64 expiresAt, qint64 now);
    std::optional<qint64> lastResetAt(qint64 userId);
    bool resetIsLive(const QByteArray &digest, qint64 now);
    // Marks an unexpired, unused reset as used and answers its account; single use. Every
    // other reset of the account is spent too.
    std::optional<qint64> consumeReset(const QByteArray &digest, qint64 now);

    std::optional<PeerRecord> peer(qint64 userId, qint64 serverId);
    std::optional<QSet<quint32>> addressesInUse(qint64 serverId);
    bool insertPeer(qint64 userId, qint64 serverId, quint32 address);
    bool setPeerKey(qint64 userId, qint64 serverId, const QByteArray &publicKey,
                    const QByteArray &sessionDigest);
    // Clears the key only when it is still the one given, so a newer key survives.
    bool clearPeerKey(qint64 userId, qint64 serverId, const QByteArray &publicKey);
    QList<PeerRecord> livePeersOfSession(const QByteArray &digest);
    QList<PeerRecord> livePeersOfAccount(qint64 userId);
    // Reservations a full server may take back: no live key, or unchanged since idleBefore.
    // All servers when serverId is empty.
    QList<PeerRecord> reclaimablePeers(std::optional<qint64> serverId, qint64 idleBefore);
    // Drops a reservation whose key is already revoked.
    bool releasePeer(qint64 userId, qint64 serverId);

    // Keys still to be taken off an interface.
    bool addPendingRemoval(qint64 serverId, const QByteArray &publicKey);
    bool dropPendingRemoval(qint64 serverId, const QByteArray &publicKey);
    QList<QPair<qint64, QByteArray>> pendingRemovals();

private:
    bool execute(QSqlQuery &query);
    std::optional<Account> oneAccount(QSqlQuery &query);
    QList<PeerRecord> peers(QSqlQuery &query);
    bool spendResets(qint64 userId);

    DatabaseSettings m_settings;
    QString m_connectionName;
    QString m_lastError;
};

qint64 nowSeconds();

} // namespace backend
