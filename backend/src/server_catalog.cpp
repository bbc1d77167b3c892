/*
 * Turns the operator's JSON servers file into a checked list of servers and answers lookups on it.
 * ServerCatalog::load reads the bytes and fromJson parses them, handing each array element to
 * parseServer, which leans on the small checking helpers above it. A failure travels up as an
 * empty optional with the reason in *error, and the outer levels put their context in front, as in
 * "path: server #2: reason". One bad entry rejects the whole file, so a returned catalog holds no
 * half-checked server. firstFreeAddress later picks tunnel addresses from the subnet and gateway
 * settled here.
 */
#include "server_catalog.h"

#include "crypto.h"

#include <QFile>
#include <QHostAddress>
#include <QJsonArray>
#include <QJsonDocument>
#include <QRegularExpression>

namespace backend {

namespace {

// Everything that ends up inside a client configuration or on a wg command line is
// checked here, so a typo in the file cannot inject lines or arguments.
const QRegularExpression kInterfaceName(QStringLiteral("^[A-Za-z0-9_=+.-]{1,15}$"));
// In these patterns "$" also matches just before a final newline. textMember has refused control
// characters before they are applied, so keep that order.
const QRegularExpression kNetnsName(QStringLiteral("^[A-Za-z0-9_.-]{1,64}$"));
// Limits characters and length and does not look the name up. A colon is refused, so "host:51820"
// fails here; endpoint() adds the port itself.
const QRegularExpression kHostName(QStringLiteral("^[A-Za-z0-9.-]{1,253}$"));

// Control characters include line breaks and tabs. Empty text passes, so callers that need content
// must test for it themselves.
bool isPlainText(const QString &text)
{
    for (QChar c : text) {
        if (c.category() == QChar::Other_Control)
            return false;
    }
    return true;
}

std::optional<QPair<quint32, int>> parseCidr(const QString &text)
{
    const auto parts = text.trimmed().split(QLatin1Char('/'));
    if (parts.size() != 2)
        return std::nullopt;
    const auto address = parseIpv4(parts[0]);
    bool ok = false;
    const int prefix = parts[1].toInt(&ok);
    if (!address || !ok || prefix < 0 || prefix > 32)
        return std::nullopt;
    // Prefix 0 needs its own case because shifting a 32-bit value by 32 is undefined. For /24 the
    // shift is 8, which gives 255.255.255.0.
    const quint32 mask = prefix == 0 ? 0 : ~quint32(0) << (32 - prefix);
    return QPair<quint32, int>(*address & mask, prefix);
}

// One bad item fails the whole list. Splitting empty text still yields one empty item, which is no
// subnet, so empty text and a trailing comma are both refused. The text itself is not normalised;
// callers keep it as written.
bool isCidrList(const QString &text, bool allowIpv6)
{
    const auto items = text.split(QLatin1Char(','));
    for (const auto &item : items) {
        const QString entry = item.trimmed();
        if (parseCidr(entry))
            continue;
        if (allowIpv6) {
            const auto parts = entry.split(QLatin1Char('/'));
            QHostAddress address;
            bool ok = false;
            // A prefix of -1 stands for a missing one and fails the range check below; ok stays
            // false as well.
            const int prefix = parts.size() == 2 ? parts[1].toInt(&ok) : -1;
            if (parts.size() == 2 && address.setAddress(parts[0]) &&
                address.protocol() == QAbstractSocket::IPv6Protocol && ok && prefix >= 0 &&
                prefix <= 128)
                continue;
        }
        return false;
    }
    return !items.isEmpty();
}

// Takes IPv4 and IPv6 addresses alike, but no prefix lengths or host names. An empty item fails,
// as in isCidrList.
bool isAddressList(const QString &text)
{
    const auto items = text.split(QLatin1Char(','));
    for (const auto &item : items) {
        QHostAddress address;
        if (!address.setAddress(item.trimmed()))
            return false;
    }
    return !items.isEmpty();
}

// An absent member yields the fallback, which is not checked against the range; with no fallback
// the member is required. JSON null is not the same as absent and is an error in both cases.
std::optional<qint64> integerMember(const QJsonObject &object, const QString &key, qint64 min,
                                    qint64 max, std::optional<qint64> fallback, QString *error)
{
    const QJsonValue value = object.value(key);
    if (value.isUndefined() && fallback)
        return fallback;
    // toInteger() gives 0 for a number with a fraction, so 1.5 is compared with 0.0 and refused
    // instead of being rounded. The type test comes first because the later conversions mean
    // nothing for a non-number.
    if (!value.isDouble() || value.toDouble() != double(value.toInteger()) ||
        value.toInteger() < min || value.toInteger() > max) {
        *error =
            QStringLiteral("\"%1\" must be an integer from %2 to %3").arg(key).arg(min).arg(max);
        return std::nullopt;
    }
    return value.toInteger();
}

// An absent optional member comes back as empty text, not as an empty optional; the latter means
// failure with *error set. A member of the wrong type is an error even when it is optional.
std::optional<QString> textMember(const QJsonObject &object, const QString &key, bool required,
                                  QString *error)
{
    const QJsonValue value = object.value(key);
    if (value.isUndefined() && !required)
        return QString();
    if (!value.isString() || (required && value.toString().isEmpty()) ||
        !isPlainText(value.toString())) {
        *error = QStringLiteral("\"%1\" must be a non-empty single-line string").arg(key);
        return std::nullopt;
    }
    return value.toString();
}

// Checks run in order and stop at the first problem, so *error describes just that one. The order
// matters in places: the gateway and the default allowed_ips are derived from the subnet, which
// must be settled before them.
std::optional<ServerEntry> parseServer(const QJsonObject &object, QString *error)
{
    ServerEntry s;
    // JSON numbers are doubles here, and 2^53 is the point up to which a double holds each integer
    // exactly; larger ids could merge. There is no fallback, so an id is required.
    const auto id =
        integerMember(object, QStringLiteral("id"), 1, Q_INT64_C(1) << 53, std::nullopt, error);
    if (!id)
        return std::nullopt;
    s.id = *id;

    struct TextField {
        const char *key;
        QString *target;
        bool required;
    };
    // The targets point into the local s, so the table must not outlive this call. Adding a text
    // member takes one row, plus a check of its own below if its format matters.
    const TextField texts[] = {
        {"name", &s.name, true},
        {"country", &s.country, false},
        {"country_code", &s.countryCode, false},
        {"city", &s.city, false},
        {"ip_address", &s.ipAddress, true},
        {"interface", &s.interfaceName, true},
        {"netns", &s.netns, false},
    };
    for (const auto &field : texts) {
        const auto value =
            textMember(object, QString::fromLatin1(field.key), field.required, error);
        if (!value)
            return std::nullopt;
        *field.target = *value;
    }
    // Upper-casing makes "de" and "DE" the same to clients, and an absent or empty code becomes
    // "UN".
    s.countryCode = s.countryCode.isEmpty() ? QStringLiteral("UN") : s.countryCode.toUpper();

    QHostAddress endpointAddress;
    // Address parsing is tried first because an IPv6 address contains colons, which the host name
    // pattern refuses.
    if (!endpointAddress.setAddress(s.ipAddress) && !kHostName.match(s.ipAddress).hasMatch()) {
        *error = QStringLiteral("\"ip_address\" must be an IP address or a host name");
        return std::nullopt;
    }
    if (!kInterfaceName.match(s.interfaceName).hasMatch()) {
        *error = QStringLiteral("\"interface\" must be a WireGuard interface name (1-15 of "
                                "A-Z a-z 0-9 _ = + . -)");
        return std::nullopt;
    }
    if (!s.netns.isEmpty() && !kNetnsName.match(s.netns).hasMatch()) {
        *error = QStringLiteral("\"netns\" must be a network namespace name");
        return std::nullopt;
    }

    // Each of the next two reads runs only if the one before succeeded, so a later member cannot
    // overwrite the first error. Testing load alone therefore covers port and ping too.
    const auto port = integerMember(object, QStringLiteral("port"), 1, 65535, std::nullopt, error);
    const auto ping =
        port ? integerMember(object, QStringLiteral("ping"), 0, 1000000, 0, error) : std::nullopt;
    const auto load =
        ping ? integerMember(object, QStringLiteral("load"), 0, 100, 0, error) : std::nullopt;
    if (!load)
        return std::nullopt;
    s.port = int(*port);
    s.ping = *ping;
    s.load = *load;

    const QJsonValue premium = object.value(QStringLiteral("is_premium"));
    if (!premium.isUndefined() && !premium.isBool()) {
        *error = QStringLiteral("\"is_premium\" must be true or false");
        return std::nullopt;
    }
    s.isPremium = premium.toBool(false);
    const QJsonValue provision = object.value(QStringLiteral("provision"));
    if (!provision.isUndefined() && !provision.isBool()) {
        *error = QStringLiteral("\"provision\" must be true or false");
        return std::nullopt;
    }
    s.provision = provision.toBool(true);
    // A server whose peers this service does not manage has no handshakes to count: its
    // figure may be given instead (demonstrations of busy and full servers).
    const auto connectedUsers = integerMember(object, QStringLiteral("connected_users"), 0,
                                              1000000, 0, error);
    if (!connectedUsers)
        return std::nullopt;
    s.connectedUsers = *connectedUsers;

    const auto subnetText = textMember(object, QStringLiteral("tunnel_subnet"), true, error);
    if (!subnetText)
        return std::nullopt;
    const auto subnet = parseCidr(*subnetText);
    // A /30 is the smallest subnet that still works: it has two host addresses, one for the
    // gateway and one for a client. The bounds also keep the shifts here and in firstFreeAddress
    // below 32 bits.
    if (!subnet || subnet->second < 8 || subnet->second > 30) {
        *error = QStringLiteral("\"tunnel_subnet\" must be an IPv4 subnet from /8 to /30, "
                                "e.g. 10.77.1.0/24");
        return std::nullopt;
    }
    s.subnetBase = subnet->first;
    s.prefixLength = subnet->second;
    const quint32 broadcast = s.subnetBase | ~(~quint32(0) << (32 - s.prefixLength));

    const auto gatewayText = textMember(object, QStringLiteral("server_address"), false, error);
    if (!gatewayText)
        return std::nullopt;
    s.gatewayAddress = s.subnetBase + 1;
    if (!gatewayText->isEmpty()) {
        const auto gateway = parseIpv4(*gatewayText);
        // Both comparisons are strict, so the network address and the broadcast address are
        // refused along with anything outside the subnet.
        if (!gateway || *gateway <= s.subnetBase || *gateway >= broadcast) {
            *error = QStringLiteral("\"server_address\" must be a host address of the subnet");
            return std::nullopt;
        }
        s.gatewayAddress = *gateway;
    }

    const QJsonValue key = object.value(QStringLiteral("public_key"));
    if (!key.isString() || !crypto::isWgKey(key.toString().toLatin1())) {
        *error = QStringLiteral("\"public_key\" must be the server's WireGuard public key "
                                "(base64 of 32 bytes)");
        return std::nullopt;
    }
    s.publicKey = key.toString().toLatin1();

    // Three outcomes: an absent member gives the default resolver, null or empty text gives no DNS
    // line, and a list is kept as written. Absent and null must stay distinct for that reason.
    const QJsonValue dns = object.value(QStringLiteral("dns"));
    if (dns.isUndefined()) {
        s.dns = QStringLiteral("1.1.1.1");
    } else if (dns.isNull() || (dns.isString() && dns.toString().isEmpty())) {
        s.dns = std::nullopt;
    } else if (dns.isString() && isAddressList(dns.toString())) {
        s.dns = dns.toString();
    } else {
        *error = QStringLiteral("\"dns\" must be a comma-separated list of IP addresses, or "
                                "null for no DNS line");
        return std::nullopt;
    }

    const QJsonValue allowed = object.value(QStringLiteral("allowed_ips"));
    if (allowed.isUndefined()) {
        // By default just the tunnel subnet is routed. subnetText() reads the base and prefix,
        // which were set above.
        s.allowedIps = s.subnetText();
    } else if (allowed.isString() && isCidrList(allowed.toString(), true)) {
        s.allowedIps = allowed.toString();
    } else {
        *error = QStringLiteral("\"allowed_ips\" must be a comma-separated list of subnets");
        return std::nullopt;
    }
    return s;
}

} // namespace

QString ServerEntry::subnetText() const
{
    return QStringLiteral("%1/%2").arg(ipv4Text(subnetBase)).arg(prefixLength);
}

QString ServerEntry::endpoint() const
{
    // An IPv6 address needs brackets so that its own colons are not taken for the port separator,
    // as in "[2001:db8::1]:51820". A host name fails to parse as an address and takes the plain
    // form.
    QHostAddress address;
    if (address.setAddress(ipAddress) && address.protocol() == QAbstractSocket::IPv6Protocol)
        return QStringLiteral("[%1]:%2").arg(ipAddress).arg(port);
    return QStringLiteral("%1:%2").arg(ipAddress).arg(port);
}

// The count comes from the parameter, which hides the field of the same name; the caller decides
// which figure to report. Interface, namespace, subnet and public key are left out of the object.
QJsonObject ServerEntry::toApiJson(qint64 connectedUsers) const
{
    return QJsonObject{
        {QStringLiteral("id"), id},
        {QStringLiteral("name"), name},
        {QStringLiteral("country"), country},
        {QStringLiteral("country_code"), countryCode},
        {QStringLiteral("city"), city},
        {QStringLiteral("ip_address"), ipAddress},
        {QStringLiteral("port"), port},
        {QStringLiteral("protocol"), QStringLiteral("udp")},
        {QStringLiteral("ping"), ping},
        {QStringLiteral("load"), load},
        {QStringLiteral("is_premium"), isPremium},
        {QStringLiteral("connected_users"), connectedUsers},
    };
}

std::optional<ServerCatalog> ServerCatalog::load(const QString &path, QString *error)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        *error = QStringLiteral("cannot read %1: %2").arg(path, file.errorString());
        return std::nullopt;
    }
    auto catalog = fromJson(file.readAll(), error);
    if (!catalog)
        *error = QStringLiteral("%1: %2").arg(path, *error);
    return catalog;
}

// Members left out of the file keep the defaults of a fresh ServerCatalog. An empty servers array
// is accepted, a missing one is not.
std::optional<ServerCatalog> ServerCatalog::fromJson(const QByteArray &json, QString *error)
{
    QJsonParseError parseError;
    const QJsonDocument document = QJsonDocument::fromJson(json, &parseError);
    if (parseError.error != QJsonParseError::NoError || !document.isObject()) {
        *error = parseError.error != QJsonParseError::NoError
                     ? parseError.errorString()
                     : QStringLiteral("the file must hold a JSON object");
        return std::nullopt;
    }
    const QJsonObject root = document.object();
    ServerCatalog catalog;
    for (const auto &[key, target] : {std::pair{QStringLiteral("wg_path"), &catalog.wgPath},
                                      std::pair{QStringLiteral("ip_path"), &catalog.ipPath}}) {
        const QJsonValue value = root.value(key);
        if (value.isUndefined())
            continue;
        // Programs run as root: only absolute paths, never a name looked up in PATH.
        if (!value.isString() || !value.toString().startsWith(QLatin1Char('/'))) {
            *error = QStringLiteral("\"%1\" must be an absolute path").arg(key);
            return std::nullopt;
        }
        *target = value.toString();
    }
    const auto window = integerMember(root, QStringLiteral("handshake_window_seconds"), 1, 86400,
                                      catalog.handshakeWindowSeconds, error);
    if (!window)
        return std::nullopt;
    catalog.handshakeWindowSeconds = int(*window);

    const QJsonValue servers = root.value(QStringLiteral("servers"));
    if (!servers.isArray()) {
        *error = QStringLiteral("\"servers\" must be an array");
        return std::nullopt;
    }
    QSet<qint64> ids;
    const QJsonArray list = servers.toArray();
    for (qsizetype i = 0; i < list.size(); ++i) {
        QString serverError;
        // A non-object element never reaches parseServer, so serverError stays empty; the message
        // below uses that to tell the two failures apart.
        const auto entry =
            list[i].isObject() ? parseServer(list[i].toObject(), &serverError) : std::nullopt;
        if (!entry) {
            *error =
                QStringLiteral("server #%1: %2")
                    .arg(i + 1)
                    .arg(serverError.isEmpty() ? QStringLiteral("must be an object") : serverError);
            return std::nullopt;
        }
        // Unique ids are what lets find() stop at its first match.
        if (ids.contains(entry->id)) {
            *error = QStringLiteral("server #%1: id %2 is used twice").arg(i + 1).arg(entry->id);
            return std::nullopt;
        }
        ids.insert(entry->id);
        catalog.m_servers.append(*entry);
    }
    return catalog;
}

// The pointer refers to an element of this catalog's list, so it is valid only while that catalog
// lives and the list is unchanged. An unknown id gives nullptr.
const ServerEntry *ServerCatalog::find(qint64 id) const
{
    for (const auto &server : m_servers) {
        if (server.id == id)
            return &server;
    }
    return nullptr;
}

std::optional<quint32> firstFreeAddress(const ServerEntry &server, const QSet<quint32> &inUse)
{
    // Leaves out the network and broadcast addresses: a /24 gives 256 - 2 = 254 hosts, a /30 gives
    // 2. This relies on the /8 to /30 range from parseServer; a /32 would make the subtraction
    // wrap around.
    const quint32 hostCount = (quint32(1) << (32 - server.prefixLength)) - 2;
    // Scans upwards from base + 1, so a released low address is reused before a higher one.
    // Nothing is reserved here: two calls with the same inUse return the same address.
    for (quint32 i = 1; i <= hostCount; ++i) {
        const quint32 candidate = server.subnetBase + i;
        if (candidate != server.gatewayAddress && !inUse.contains(candidate))
            return candidate;
    }
    return std::nullopt;
}

QString ipv4Text(quint32 address)
{
    return QHostAddress(address).toString();
}

// Surrounding spaces are allowed; IPv6 addresses and host names give no value. The result is in
// host byte order, which the mask and range arithmetic needs, and ipv4Text reverses it.
std::optional<quint32> parseIpv4(const QString &text)
{
    QHostAddress address;
    if (!address.setAddress(text.trimmed()) || address.protocol() != QAbstractSocket::IPv4Protocol)
        return std::nullopt;
    return address.toIPv4Address();
}

} // namespace backend
