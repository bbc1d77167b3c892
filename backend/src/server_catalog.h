#pragma once

#include <QJsonObject>
#include <QList>
#include <QSet>
#include <QString>
#include <optional>

namespace backend {

// One VPN server as the operator describes it in the servers file.
struct ServerEntry {
    qint64 id = 0;
    QString name;
    QString country;
    QString countryCode;
    QString city;
    QString ipAddress; // public endpoint host the clients dial
    int port = 51820;
    bool isPremium = false;
    qint64 ping = 0; // latency figure the service advertises
    qint64 load = 0;

    QString interfaceName;      // WireGuard interface that serves it
    QString netns;              // network namespace of that interface; empty for the host's
    quint32 subnetBase = 0;     // tunnel subnet, IPv4
    int prefixLength = 24;      //
    quint32 gatewayAddress = 0; // the server's own tunnel address, never handed out
    QByteArray publicKey;       // the server's WireGuard public key, base64
    std::optional<QString> dns; // DNS line of client configurations; none: no line
    QString allowedIps;         // AllowedIPs of client configurations
    bool provision = true;      // false: hand out configurations without touching wg
    qint64 connectedUsers = 0;  // reported for a server that is not provisioned

    QString subnetText() const;
    QString endpoint() const;
    // The catalogue object the client reads.
    QJsonObject toApiJson(qint64 connectedUsers) const;
};

// The servers file: the list of servers plus where the wg and ip programs are.
class ServerCatalog final {
public:
    static std::optional<ServerCatalog> load(const QString &path, QString *error);
    static std::optional<ServerCatalog> fromJson(const QByteArray &json, QString *error);

    const QList<ServerEntry> &servers() const { return m_servers; }
    const ServerEntry *find(qint64 id) const;

    QString wgPath = QStringLiteral("/usr/bin/wg");
    QString ipPath = QStringLiteral("/usr/sbin/ip");
    // A peer counts as connected when its latest handshake is this recent.
    int handshakeWindowSeconds = 180;

private:
    QList<ServerEntry> m_servers;
};

// Lowest host address of the server's subnet that is neither the gateway nor in use.
std::optional<quint32> firstFreeAddress(const ServerEntry &server, const QSet<quint32> &inUse);
QString ipv4Text(quint32 address);
std::optional<quint32> parseIpv4(const QString &text);

} // namespace backend
