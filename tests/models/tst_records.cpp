/*
 * Checks how account and server records are built from JSON and how they are written back. Table
 * rows pair a JSON text with the value or failure message expected of one field, and the helper
 * templates build the record by each route and insist that the routes agree before the value is
 * compared. A failed build becomes a text starting with "fails: ", so values and errors share one
 * expected column. Broken fixture JSON stops the whole run through qFatal; rows about invalid JSON
 * therefore call VpnServer::fromJsonText directly. Other tests cover list streaming, remaining
 * bytes, flags, and the JSON writer.
 */
#include "core/app_exception.h"
#include "models/json_fields.h"
#include "models/json_reader.h"
#include "models/json_text.h"
#include "models/user.h"
#include "models/vpn_server.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QMetaProperty>
#include <QTest>

using namespace Qt::StringLiterals;

namespace {

// Server members that must be present for a build to succeed; cases override or drop them.
const QList<QPair<QByteArray, QByteArray>> RequiredServerMembers = {
    {"id", "1"}, {"port", "51820"}, {"ping", "20"}, {"load", "5"}};

// A server object text: the required members with the given ones replacing them (a null
// QByteArray drops the member), then the remaining given members.
QByteArray serverText(const QList<QPair<QByteArray, QByteArray>> &members)
{
    // Starts from a copy so that overrides keep the position of the required member they replace,
    // while other members follow at the end. The resulting byte layout matters: with no overrides
    // the text is {"id":1,"port":51820,"ping":20,"load":5}, 40 bytes, and the stored-text rows
    // name byte positions in it.
    QList<QPair<QByteArray, QByteArray>> all = RequiredServerMembers;
    for (const auto &[key, value] : members) {
        // The search runs over the list as built so far, so a key given twice also replaces
        // itself. Text with a repeated key cannot be made here; rows that need one write the JSON
        // out by hand.
        const auto same = std::find_if(all.begin(), all.end(),
                                       [&key](const auto &member) { return member.first == key; });
        if (same != all.end())
            same->second = value;
        else
            all.append({key, value});
    }
    QByteArrayList parts;
    for (const auto &[key, value] : std::as_const(all)) {
        // Only a null QByteArray drops a member. The four bytes "null" are a value like any other
        // and put a JSON null in the text, so the two cases can be tested apart.
        if (!value.isNull())
            parts.append('"' + key + "\":" + value);
    }
    return '{' + parts.join(',') + '}';
}

// text as the QJsonObject a reply is handed on as.
QJsonObject parseObject(const QByteArray &text)
{
    // A fixture that does not parse, or is not an object, ends the process rather than failing one
    // row, because no result from it would mean anything.
    const JsonReader json(text);
    if (!json.ok() || !json.root().isObject())
        qFatal("bad test JSON: %s", text.constData());
    return JsonFields::toJsonObject(json.root());
}

// A field by its property name; wgConfig (not a property) as its text or an invalid QVariant.
template <typename Record>
QVariant field(const Record &record, const char *name)
{
    // The test must be made at compile time: User has no wgConfig() to call, and the discarded
    // branch is not instantiated for it. An absent configuration comes back as an invalid
    // QVariant, which differs from a configuration holding an empty text.
    if constexpr (std::is_same_v<Record, VpnServer>) {
        if (qstrcmp(name, "wgConfig") == 0)
            return record.wgConfig() ? QVariant(*record.wgConfig()) : QVariant();
    }
    const QMetaObject &meta = Record::staticMetaObject;
    const int index = meta.indexOfProperty(name);
    // Without this stop a mistyped property name would read as an invalid QVariant, the same
    // result as a missing configuration, and such a row could pass without testing its field.
    if (index < 0)
        qFatal("no property %s", name);
    return meta.property(index).readOnGadget(&record);
}

// The field's value after building, or the failure text prefixed with "fails: ".
template <typename Build>
QVariant attempt(Build build)
{
    // Only AppException is turned into a value; another exception type leaves this function and is
    // not mistaken for an expected failure. The prefix keeps an error message distinct from the
    // content of a text field.
    try {
        return build();
    } catch (const AppException &e) {
        return u"fails: "_s + e.message();
    }
}

// The servers of a list read as a server-list reply is: the array streamed from the reader,
// each object member by member through VpnServer::Builder.
class StreamedServers final : public JsonReader::ArrayReceiver {
public:
    QList<VpnServer> servers;
    QString failure;                  // the first server that could not be built
    QList<qsizetype> expectedSizes;   // every guess the reader made

    // Each array begins with empty results, and clear() makes failure null again, which is the
    // state the first-failure checks below look for. The size guesses are not reset, so counting
    // them needs a fresh receiver.
    void arrayStarted() override
    {
        servers.clear();
        failure.clear();
    }
    // One builder serves every object of the array, so start() has to forget the members of the
    // server before. Otherwise a server without an "id" would be built with its predecessor's.
    void objectStarted() override { m_builder.start(); }
    void member(QUtf8StringView key, JsonReader::Value value) override
    {
        m_builder.add(key, value);
    }
    void objectEnded() override
    {
        // The exception is caught here, inside the reader's callback, so one bad server does not
        // end the list: it is left out of servers and the elements after it are still read. Only
        // the first message is kept.
        try {
            servers.append(m_builder.build());
        } catch (const AppException &e) {
            if (failure.isNull())
                failure = e.message();
        }
    }
    // Receives array elements that are not objects. For elements 1,5,2, where 1 and 2 stand for
    // whole servers, both servers are built and the 5 is noted here. A nested array such as
    // [{"id":9}] also ends up here as one element, and the object inside it does not become a
    // server.
    void element(JsonReader::Value) override
    {
        if (failure.isNull())
            failure = u"not an object"_s;
    }
    // Guesses are collected in a list, not overwritten, so that a test can tell one guess from
    // several.
    void expectedSize(qsizetype elements) override { expectedSizes.append(elements); }

private:
    VpnServer::Builder m_builder;
};

// Streams {"data":[...]} holding the given elements into streamed.
void streamList(const QByteArray &elements, StreamedServers &streamed)
{
    // The elements go in exactly as given, so the caller supplies the commas between them and may
    // pass malformed servers on purpose. The reader's constructor does the streaming: once it
    // returns, the results are in streamed and only the verdict on the syntax is left to check.
    const QByteArray text = R"({"data":[)" + elements + "]}";
    const JsonReader json(text, "data"_L1, streamed);
    if (!json.ok())
        qFatal("bad test JSON: %s", text.constData());
}

// The field read after building the record every way the client does: straight from the
// parsed text (replies), from the QJsonObject a reply is handed on as, and for servers also
// member by member from a streamed list. All must agree; the first is returned.
template <typename Record>
QVariant buildAndRead(const QByteArray &text, const char *name)
{
    // The text must be valid JSON even in rows that expect a failure; those failures come from the
    // record's own rules about its members.
    const JsonReader json(text);
    if (!json.ok())
        qFatal("bad test JSON: %s", text.constData());
    const QVariant direct = attempt([&] { return field(Record::fromJson(json.root()), name); });
    const QVariant handedOn =
        attempt([&] { return field(Record::fromJson(parseObject(text)), name); });
    // The routes' results are logged here because the caller gets only "ways differ" on a
    // mismatch, and the test report alone would not show which route gave which value.
    if (handedOn != direct)
        qWarning() << "handed on as an object:" << handedOn << "read directly:" << direct;
    if constexpr (std::is_same_v<Record, VpnServer>) {
        StreamedServers streamed;
        streamList(text, streamed);
        // The text is streamed as a list of one, so the first failure, if there is one, belongs to
        // this record. value(0) returns a default-built server if the list is empty, where at(0)
        // would assert or read out of bounds.
        const QVariant fromStream = streamed.failure.isNull()
                                        ? field(streamed.servers.value(0), name)
                                        : QVariant(u"fails: "_s + streamed.failure);
        if (fromStream != direct)
            qWarning() << "streamed:" << fromStream << "read directly:" << direct;
        // "ways differ" is not the expected value of a coercion row, so a disagreement fails the
        // row even when one of the routes gave the right answer.
        return fromStream == direct && handedOn == direct ? direct : QVariant(u"ways differ"_s);
    }
    return handedOn == direct ? direct : QVariant(u"ways differ"_s);
}

// Gives an expected number the 64-bit type whatever the literal's own type, so integer(42) holds a
// qint64 and not an int.
QVariant integer(qint64 value)
{
    return QVariant::fromValue(value);
}

// QString stores UTF-16, so code points above 0xFFFF become surrogate pairs: a flag of two symbols
// has a length of four.
QString codePoints(std::initializer_list<char32_t> points)
{
    return QString::fromUcs4(points.begin(), qsizetype(points.size()));
}

} // namespace

class RecordsTest final : public QObject {
    Q_OBJECT

private slots:
    // Qt Test runs a slot once for each row added by the slot of the same name ending in _data;
    // slots without such a partner run once.
    void coercion_data();
    void coercion();
    void streamedList_data();
    void streamedList();
    void streamedListSizeIsGuessedOnce();
    void remainingBytes_data();
    void remainingBytes();
    void flagEmoji_data();
    void flagEmoji();
    void toJsonKeepsKeyOrderAndRoundTrips();
    void storedTextMustBeValidJson_data();
    void storedTextMustBeValidJson();
    void writerEscapesText();
};

void RecordsTest::coercion_data()
{
    QTest::addColumn<QString>("record");
    QTest::addColumn<QByteArray>("json");
    QTest::addColumn<QByteArray>("field");
    QTest::addColumn<QVariant>("expected"); // a value, or "fails: <message>"

    // Account rows spell out their whole JSON, because "id" is the one member a build needs.
    // Server rows name only the members under test and let serverText() supply the rest.
    const auto user = [](const char *tag, QByteArray json, QByteArray field, QVariant expected) {
        QTest::newRow(tag) << u"user"_s << json << field << expected;
    };
    const auto server = [](const char *tag, QList<QPair<QByteArray, QByteArray>> members,
                           QByteArray field, QVariant expected) {
        QTest::newRow(tag) << u"server"_s << serverText(members) << field << expected;
    };
    const QByteArray noValue; // drops a member

    // Required integers: numbers and numeric strings, nothing else.
    user("user id number", R"({"id":42})", "id", integer(42));
    user("user id string", R"({"id":"42"})", "id", integer(42));
    user("user id negative string", R"({"id":"-7"})", "id", integer(-7));
    // What counts is how the number is written, not its value: 42.0 and 4.2e1 both equal 42 and
    // are still refused. The QJsonObject route has to refuse them too, so the spelling must not be
    // lost on the way.
    user("user id 42.0", R"({"id":42.0})", "id",
         u"fails: Invalid account data: \"id\" is not a decimal integer"_s);
    user("user id 4.2e1", R"({"id":4.2e1})", "id",
         u"fails: Invalid account data: \"id\" is not a decimal integer"_s);
    user("user id missing", R"({"email":"a@b.c"})", "id",
         u"fails: Invalid account data: \"id\" is missing"_s);
    user("user id null", R"({"id":null})", "id",
         u"fails: Invalid account data: \"id\" is missing"_s);
    user("user id text", R"({"id":"abc"})", "id",
         u"fails: Invalid account data: \"id\" is not a decimal integer"_s);
    user("user id padded", R"({"id":" 42"})", "id",
         u"fails: Invalid account data: \"id\" is not a decimal integer"_s);
    user("user id boolean", R"({"id":true})", "id",
         u"fails: Invalid account data: \"id\" is not a decimal integer"_s);
    // 9223372036854775808 is 2^63, one more than a qint64 can hold. It has to be refused, not
    // wrapped to a negative id or clamped to the maximum.
    user("user id beyond 64 bits", R"({"id":"9223372036854775808"})", "id",
         u"fails: Invalid account data: \"id\" is not a decimal integer"_s);
    user("user id escaped key 42.0", R"({"i\u0064":42.0})", "id",
         u"fails: Invalid account data: \"id\" is not a decimal integer"_s);
    user("user id 1E2", R"({"id":1E2})", "id",
         u"fails: Invalid account data: \"id\" is not a decimal integer"_s);
    user("user id -0", R"({"id":-0})", "id", integer(0));
    user("user id largest number", R"({"id":9223372036854775807})", "id",
         integer(std::numeric_limits<qint64>::max()));
    user("user id smallest number", R"({"id":-9223372036854775808})", "id",
         integer(std::numeric_limits<qint64>::min()));
    user("user id number beyond 64 bits", R"({"id":9223372036854775808})", "id",
         u"fails: Invalid account data: \"id\" is not a decimal integer"_s);
    user("user id negative beyond 64 bits", R"({"id":-9223372036854775809})", "id",
         u"fails: Invalid account data: \"id\" is not a decimal integer"_s);
    // The first value, 1.5, would fail on its own. A repeated key must therefore replace the
    // earlier value before it is judged, on every route.
    user("user id repeated, last counts", R"({"id":1.5,"id":7})", "id", integer(7));

    // Texts: "" for missing or null, anything but a string fails.
    user("email missing", R"({"id":1})", "email", u""_s);
    user("email null", R"({"id":1,"email":null})", "email", u""_s);
    user("email kept as is", R"({"id":1,"email":" A@B.c "})", "email", u" A@B.c "_s);
    user("email number", R"({"id":1,"email":5})", "email",
         u"fails: Invalid account data: \"email\" is not text"_s);
    user("name 12.0 is a number", R"({"id":1,"name":12.0})", "name",
         u"fails: Invalid account data: \"name\" is not text"_s);
    user("name object", R"({"id":1,"name":{}})", "name",
         u"fails: Invalid account data: \"name\" is not text"_s);

    // Account premium: true or the number 1 only.
    user("user premium true", R"({"id":1,"is_premium":true})", "isPremium", true);
    user("user premium 1", R"({"id":1,"is_premium":1})", "isPremium", true);
    // The flag goes by numeric value, unlike the integer fields: 1.0 and 1e0 count as 1 here,
    // while "id" refuses 42.0.
    user("user premium 1.0", R"({"id":1,"is_premium":1.0})", "isPremium", true);
    user("user premium text 1", R"({"id":1,"is_premium":"1"})", "isPremium", false);
    user("user premium 0", R"({"id":1,"is_premium":0})", "isPremium", false);
    user("user premium 2", R"({"id":1,"is_premium":2})", "isPremium", false);
    user("user premium missing", R"({"id":1})", "isPremium", false);
    user("user premium 1e0", R"({"id":1,"is_premium":1e0})", "isPremium", true);
    // 18446744073709551617 is 2^64 + 1, which would become exactly 1 if cut to 64 bits. The row
    // guards against a huge number turning an account premium by wrapping.
    user("user premium beyond 64 bits", R"({"id":1,"is_premium":18446744073709551617})",
         "isPremium", false);

    // Integers with a default.
    user("used string", R"({"id":1,"data_used_bytes":"500"})", "dataUsedBytes", integer(500));
    user("used missing", R"({"id":1})", "dataUsedBytes", integer(0));
    // A malformed optional integer falls back to its default and does not fail the record, whereas
    // the same spelling in a required integer does.
    user("used 12.0", R"({"id":1,"data_used_bytes":12.0})", "dataUsedBytes", integer(0));
    user("used 1e3", R"({"id":1,"data_used_bytes":1e3})", "dataUsedBytes", integer(0));
    user("used text", R"({"id":1,"data_used_bytes":"lots"})", "dataUsedBytes", integer(0));
    // The default limit is 1024 * 1024 * 1024 bytes, 1 GiB. It stands in for a missing, null or
    // unreadable limit alike, so even the text "unlimited" gives 1 GiB and not an open limit.
    user("limit missing", R"({"id":1})", "dataLimitBytes", integer(1073741824));
    user("limit null", R"({"id":1,"data_limit_bytes":null})", "dataLimitBytes",
         integer(1073741824));
    user("limit text", R"({"id":1,"data_limit_bytes":"unlimited"})", "dataLimitBytes",
         integer(1073741824));
    user("limit 12.0", R"({"id":1,"data_limit_bytes":12.0})", "dataLimitBytes",
         integer(1073741824));
    user("limit number", R"({"id":1,"data_limit_bytes":2048})", "dataLimitBytes", integer(2048));
    user("limit string", R"({"id":1,"data_limit_bytes":"2048"})", "dataLimitBytes", integer(2048));
    // -0 is a whole number written in digits and reads as 0, a real limit of nothing. The next
    // row's -0.0 has a fraction, so it is unreadable as an integer and gives the default instead.
    user("limit -0", R"({"id":1,"data_limit_bytes":-0})", "dataLimitBytes", integer(0));
    user("limit -0.0", R"({"id":1,"data_limit_bytes":-0.0})", "dataLimitBytes",
         integer(1073741824));
    user("limit 1e2", R"({"id":1,"data_limit_bytes":1e2})", "dataLimitBytes", integer(1073741824));
    user("limit beyond 64 bits", R"({"id":1,"data_limit_bytes":9223372036854775808})",
         "dataLimitBytes", integer(1073741824));
    user("limit repeated, last counts", R"({"id":1,"data_limit_bytes":5,"data_limit_bytes":"6"})",
         "dataLimitBytes", integer(6));

    // Server: required integers.
    server("server id string", {{"id", R"("42")"}}, "id", integer(42));
    server("server id 42.0", {{"id", "42.0"}}, "id",
           u"fails: Invalid server data: \"id\" is not a decimal integer"_s);
    // noValue removes "port" from the text altogether, while the "ping null" row keeps its key
    // with a JSON null. Both are reported as missing.
    server("port missing", {{"port", noValue}}, "port",
           u"fails: Invalid server data: \"port\" is missing"_s);
    server("port 51820.0", {{"port", "51820.0"}}, "port",
           u"fails: Invalid server data: \"port\" is not a decimal integer"_s);
    server("ping missing", {{"ping", noValue}}, "ping",
           u"fails: Invalid server data: \"ping\" is missing"_s);
    server("ping null", {{"ping", "null"}}, "ping",
           u"fails: Invalid server data: \"ping\" is missing"_s);
    server("ping string", {{"ping", R"("15")"}}, "ping", integer(15));
    server("load missing", {{"load", noValue}}, "load",
           u"fails: Invalid server data: \"load\" is missing"_s);
    server("load 5e0", {{"load", "5e0"}}, "load",
           u"fails: Invalid server data: \"load\" is not a decimal integer"_s);
    server("port -0", {{"port", "-0"}}, "port", integer(0));

    // Server: texts and their defaults.
    server("name missing", {}, "name", u""_s);
    server("city kept as is", {{"city", R"(" madrid ")"}}, "city", u" madrid "_s);
    server("ip number", {{"ip_address", "10"}}, "ipAddress",
           u"fails: Invalid server data: \"ip_address\" is not text"_s);
    server("code upper-cased", {{"country_code", R"("es")"}}, "countryCode", u"ES"_s);
    // The default applies only when the code is missing or null. A number in its place is a wrong
    // type and fails the build, as the "code number" row shows.
    server("code missing", {}, "countryCode", u"UN"_s);
    server("code null", {{"country_code", "null"}}, "countryCode", u"UN"_s);
    server("code number", {{"country_code", "34"}}, "countryCode",
           u"fails: Invalid server data: \"country_code\" is not text"_s);
    server("protocol missing", {}, "protocol", u"udp"_s);
    server("protocol given", {{"protocol", R"("tcp")"}}, "protocol", u"tcp"_s);

    // Server premium: true, 1 or "1".
    server("server premium text 1", {{"is_premium", R"("1")"}}, "isPremium", true);
    server("server premium 1", {{"is_premium", "1"}}, "isPremium", true);
    server("server premium true", {{"is_premium", "true"}}, "isPremium", true);
    // Servers accept the text "1", which accounts do not, but no other text: "true" and "1.0" in
    // quotes are both false, although the bare number 1.0 counts as true.
    server("server premium text true", {{"is_premium", R"("true")"}}, "isPremium", false);
    server("server premium 0", {{"is_premium", "0"}}, "isPremium", false);
    server("server premium 1.0", {{"is_premium", "1.0"}}, "isPremium", true);
    server("server premium text 1.0", {{"is_premium", R"("1.0")"}}, "isPremium", false);

    // Connected users: default 0; 100 or more is full.
    server("users missing", {}, "connectedUsers", integer(0));
    server("users string", {{"connected_users", R"("120")"}}, "connectedUsers", integer(120));
    // 1.5 is dropped in favour of the default, not rounded or cut to 1.
    server("users 1.5", {{"connected_users", "1.5"}}, "connectedUsers", integer(0));
    server("users 1e2", {{"connected_users", "1e2"}}, "connectedUsers", integer(0));
    // The limit itself is already full: 100 users give true and 99 give false.
    server("full at 100", {{"connected_users", "100"}}, "isFull", true);
    server("not full at 99", {{"connected_users", "99"}}, "isFull", false);

    // WireGuard configuration: only when present as text.
    server("config missing", {}, "wgConfig", QVariant());
    server("config null", {{"wg_config", "null"}}, "wgConfig", QVariant());
    // Inside the raw string \n is a JSON escape of two characters; in the expected text it is a
    // real line break. The row thus also checks that escapes are decoded.
    server("config text", {{"wg_config", R"("[Interface]\nDNS = 1.1.1.1\n")"}}, "wgConfig",
           u"[Interface]\nDNS = 1.1.1.1\n"_s);
    server("config number", {{"wg_config", "5"}}, "wgConfig",
           u"fails: Invalid server data: \"wg_config\" is not text"_s);
}

void RecordsTest::coercion()
{
    QFETCH(QString, record);
    QFETCH(QByteArray, json);
    QFETCH(QByteArray, field);
    QFETCH(QVariant, expected);

    // The record column picks the type at run time, and a name other than "user" means a server.
    // Both calls return QVariant, so one comparison covers values, failures and disagreeing
    // routes.
    QCOMPARE(record == u"user" ? buildAndRead<User>(json, field.constData())
                               : buildAndRead<VpnServer>(json, field.constData()),
             expected);
}

void RecordsTest::streamedList_data()
{
    QTest::addColumn<QByteArray>("elements");
    QTest::addColumn<QList<qint64>>("ids");  // of the servers built, in order
    QTest::addColumn<QString>("failure");    // of the first server that could not be built

    const QByteArray one = serverText({{"id", "1"}});
    const QByteArray two = serverText({{"id", "2"}});
    QTest::newRow("empty") << QByteArray() << QList<qint64>() << QString();
    QTest::newRow("two") << one + ',' + two << QList<qint64>{1, 2} << QString();
    // Arrays and objects under members come whole; the ones the record does not read pass.
    QTest::newRow("nested members")
        << serverText({{"id", "3"}, {"tags", R"([1,[2,{"x":[3]}],{}])"}, {"geo", R"({"a":{"b":1}})"}})
               + ',' + two
        << QList<qint64>{3, 2} << QString();
    QTest::newRow("repeated key, last counts")
        << QByteArray(R"({"id":1,"port":1,"ping":1,"load":1,"id":7})") << QList<qint64>{7}
        << QString();
    // Here the only server fails, so no ids are expected. The object under "name" must count as a
    // non-text value; its inner "A" must not be taken for the name.
    QTest::newRow("text under an object member")
        << serverText({{"name", R"({"first":"A"})"}})
        << QList<qint64>() << u"Invalid server data: \"name\" is not text"_s;
    // Members of one server never leak into the next.
    QTest::newRow("member of the last server forgotten")
        << serverText({{"id", "1"}, {"wg_config", R"("[Interface]")"}}) + ','
               + QByteArray(R"({"port":1,"ping":1,"load":1})")
        << QList<qint64>{1} << u"Invalid server data: \"id\" is missing"_s;
    QTest::newRow("plain element") << one + ",5," + two << QList<qint64>{1, 2}
                                   << u"not an object"_s;
    QTest::newRow("array element") << one + R"(,[{"id":9}],)" + two << QList<qint64>{1, 2}
                                   << u"not an object"_s;
}

void RecordsTest::streamedList()
{
    QFETCH(QByteArray, elements);
    QFETCH(QList<qint64>, ids);
    QFETCH(QString, failure);

    StreamedServers streamed;
    streamList(elements, streamed);
    QList<qint64> built;
    for (const VpnServer &server : streamed.servers)
        built.append(server.id());
    QCOMPARE(built, ids);
    QCOMPARE(streamed.failure, failure);
    if (streamed.servers.size() == 2 && elements.contains("wg_config"))
        QVERIFY(!streamed.servers.at(1).wgConfig());
}

void RecordsTest::streamedListSizeIsGuessedOnce()
{
    // Guessed once, from the first servers' share of the text; servers of even length make
    // the guess close.
    for (const int count : {10, 64, 65, 5000}) {
        QByteArrayList elements;
        // Ids start at 100000 so that all of them have six digits even at 5000 servers (the last
        // is 104999). Every element then has the same length, which keeps an estimate based on the
        // first ones close.
        for (int i = 0; i < count; ++i)
            elements.append(serverText({{"id", QByteArray::number(100000 + i)}}));
        StreamedServers streamed;
        streamList(elements.join(','), streamed);
        QCOMPARE(streamed.servers.size(), count);
        // With fewer than 64 servers the list ends before a guess is made. The counts 64 and 65
        // sit at that edge, and 64 must already bring one.
        if (count < 64) {
            QVERIFY(streamed.expectedSizes.isEmpty());
            continue;
        }
        QCOMPARE(streamed.expectedSizes.size(), 1);
        // The guess may exceed the true count by up to a fifth but may not fall below it: for 5000
        // servers it must lie from 5000 to 6000, for 64 from 64 to 76.
        QVERIFY2(streamed.expectedSizes.at(0) >= count &&
                     streamed.expectedSizes.at(0) <= count * 1.2,
                 QByteArray::number(streamed.expectedSizes.at(0)));
    }
}

void RecordsTest::remainingBytes_data()
{
    QTest::addColumn<bool>("premium");
    QTest::addColumn<qint64>("used");
    QTest::addColumn<qint64>("limit");
    QTest::addColumn<qint64>("remaining");
    QTest::addColumn<bool>("hasData");

    QTest::newRow("free, some left") << false << qint64(100) << qint64(1000) << qint64(900) << true;
    // Usage equal to the limit leaves 0 bytes and no data; one byte less would still count as
    // having some.
    QTest::newRow("free, used up exactly")
        << false << qint64(1000) << qint64(1000) << qint64(0) << false;
    QTest::newRow("free, over the limit")
        << false << qint64(1500) << qint64(1000) << qint64(0) << false;
    // Plain subtraction would give 1000 - (-500) = 1500. What remains may not exceed the limit, so
    // 1000 is expected.
    QTest::newRow("free, negative usage capped")
        << false << qint64(-500) << qint64(1000) << qint64(1000) << true;
    // Subtracting the smallest qint64 from 1000 overflows, which is undefined for signed integers,
    // so capping the difference afterwards would come too late. The negative usage has to be dealt
    // with before the subtraction.
    QTest::newRow("free, extreme negative usage")
        << false << std::numeric_limits<qint64>::min() << qint64(1000) << qint64(1000) << true;
    // Premium accounts report -1 in place of a byte count and have data however much was used, so
    // callers must not treat the result as an amount without looking at the account type.
    QTest::newRow("premium over the limit")
        << true << qint64(5000) << qint64(1000) << qint64(-1) << true;
}

void RecordsTest::remainingBytes()
{
    QFETCH(bool, premium);
    QFETCH(qint64, used);
    QFETCH(qint64, limit);
    QFETCH(qint64, remaining);
    QFETCH(bool, hasData);

    // Usage comes before the limit, and both are qint64, so swapping them would compile without a
    // complaint.
    const User user(1, u"a@b.c"_s, u"A"_s, premium, used, limit);
    QCOMPARE(user.remainingBytes(), remaining);
    QCOMPARE(user.hasData(), hasData);
}

void RecordsTest::flagEmoji_data()
{
    QTest::addColumn<QByteArray>("countryCode"); // JSON value text, or null to leave it out
    QTest::addColumn<QString>("flag");

    const QString globe = codePoints({0x1F310});
    // Each letter moves up by 127397 to its regional indicator symbol: E is 69 and gives 127466,
    // 0x1F1EA; S is 83 and gives 127480, 0x1F1F8.
    QTest::newRow("ES") << QByteArray(R"("ES")") << codePoints({0x1F1EA, 0x1F1F8});
    QTest::newRow("es upper-cased first")
        << QByteArray(R"("es")") << codePoints({0x1F1EA, 0x1F1F8});
    QTest::newRow("missing gives UN") << QByteArray() << codePoints({0x1F1FA, 0x1F1F3});
    QTest::newRow("three letters") << QByteArray(R"("ESP")") << globe;
    QTest::newRow("empty") << QByteArray(R"("")") << globe;
    // A code of two characters is shifted without a check that they are letters, so "12" gives two
    // other symbols and not the globe. Only the length decides on the globe here, as "ESP" shows.
    QTest::newRow("digits shifted unchecked")
        << QByteArray(R"("12")") << codePoints({'1' + 127397, '2' + 127397});
}

void RecordsTest::flagEmoji()
{
    QFETCH(QByteArray, countryCode);
    QFETCH(QString, flag);

    const QByteArray text =
        countryCode.isNull() ? serverText({}) : serverText({{"country_code", countryCode}});
    QCOMPARE(VpnServer::fromJson(parseObject(text)).flagEmoji(), flag);
}

void RecordsTest::toJsonKeepsKeyOrderAndRoundTrips()
{
    // The members arrive in the reverse of the output order, with numbers as texts, a lower-case
    // code and premium as "1". The expected text can therefore only match if the record normalises
    // the values and the writer sets its own order.
    const VpnServer server = VpnServer::fromJson(
        parseObject(R"({"wg_config":"[Interface]","connected_users":"7","is_premium":"1","load":3,)"
                    R"("ping":"25","protocol":"tcp","port":51820,"ip_address":"203.0.113.5",)"
                    R"("city":"Zürich \"Nord\"","country_code":"ch","country":"Switzerland",)"
                    R"("name":"CH-1","id":"9"})"));
    // Makes sure the configuration was read in the first place; otherwise its absence after the
    // round trip would prove nothing about the writers.
    QVERIFY(server.wgConfig().has_value());

    const QByteArray expected =
        R"({"id":9,"name":"CH-1","country":"Switzerland","country_code":"CH",)"
        R"("city":"Zürich \"Nord\"","ip_address":"203.0.113.5","port":51820,)"
        R"("protocol":"tcp","ping":25,"load":3,"is_premium":true,"connected_users":7})";
    QCOMPARE(server.toJsonText(), expected);

    const QStringList keys = {u"id"_s,   u"name"_s,       u"country"_s,    u"country_code"_s,
                              u"city"_s, u"ip_address"_s, u"port"_s,       u"protocol"_s,
                              u"ping"_s, u"load"_s,       u"is_premium"_s, u"connected_users"_s};
    // QJsonObject returns its keys sorted, so the object can only be checked for the right set of
    // keys. Their written order is checked on the text above.
    QStringList sorted = keys;
    sorted.sort();
    QCOMPARE(server.toJson().keys(), sorted);
    QVERIFY(server.toJson().value("is_premium"_L1).isBool());

    // Every field comes back except the configuration.
    const VpnServer fromText = VpnServer::fromJsonText(server.toJsonText());
    const VpnServer fromObject = VpnServer::fromJson(server.toJson());
    QVERIFY(!fromText.wgConfig().has_value());
    QVERIFY(!fromObject.wgConfig().has_value());
    const QMetaObject &meta = VpnServer::staticMetaObject;
    // Walking the meta-object brings a newly added property into the round-trip check without a
    // change here. The configuration is not a property, hence its separate checks above.
    for (int i = meta.propertyOffset(); i < meta.propertyCount(); ++i) {
        const QMetaProperty property = meta.property(i);
        QCOMPARE(property.readOnGadget(&fromText), property.readOnGadget(&server));
        QCOMPARE(property.readOnGadget(&fromObject), property.readOnGadget(&server));
    }
}

void RecordsTest::storedTextMustBeValidJson_data()
{
    QTest::addColumn<QByteArray>("text");
    QTest::addColumn<QString>("expected");

    const QByteArray stored = serverText({});
    // A null expected text stands for success; the other rows hold the message without the "fails:
    // " prefix.
    QTest::newRow("valid") << stored << QString();
    // Positions count from 0: the object fills bytes 0 to 39, so the stray x is at 40. The
    // truncated text below has 39 bytes, and its error is placed at 39, just past the last one.
    QTest::newRow("garbage after the object")
        << stored + "x"
        << u"Invalid server data: The document root must not be followed by "
           u"other values (at byte 40)"_s;
    QTest::newRow("truncated") << stored.chopped(1)
                               << u"Invalid server data: Missing a comma or '}' after an "
                                  u"object member (at byte 39)"_s;
    QTest::newRow("not an object")
        << QByteArray("[1]") << u"Invalid server data: not a JSON object"_s;

    // The object is the first level: 1,023 arrays inside it reach the deepest level allowed,
    // one more is refused at its opening bracket.
    const auto nested = [&](int arrays) {
        // The closing brace is taken off, the extra member added and the brace put back, so the
        // brackets are balanced and depth is the only thing that can be refused.
        return stored.chopped(1) + R"(,"deep":)" + QByteArray(arrays, '[') +
               QByteArray(arrays, ']') + '}';
    };
    QTest::newRow("nested as deep as allowed") << nested(JsonReader::MaxDepth - 1) << QString();
    // Position of the innermost opening bracket. The object without its brace takes 39 bytes and
    // ,"deep": takes 8 (sizeof also counts the terminating zero, hence the - 1), so the first
    // bracket is at 47. With a depth limit of 1024 the last one is at 47 + 1023 = 1070.
    const qsizetype lastBracket =
        stored.size() - 1 + qsizetype(sizeof R"(,"deep":)" - 1) + JsonReader::MaxDepth - 1;
    QTest::newRow("nested one level too deep")
        << nested(JsonReader::MaxDepth)
        << u"Invalid server data: Arrays and objects are nested too deeply (at byte %1)"_s.arg(
               lastBracket);
}

void RecordsTest::storedTextMustBeValidJson()
{
    QFETCH(QByteArray, text);
    QFETCH(QString, expected);

    // Reads the port as proof that a record was built; 51820 comes from the required members. The
    // text goes straight to fromJsonText(), since the other helpers would stop the run on invalid
    // JSON.
    QCOMPARE(attempt([&] { return QVariant(VpnServer::fromJsonText(text).port()); }),
             expected.isNull() ? QVariant(qint64(51820)) : QVariant(u"fails: "_s + expected));
}

void RecordsTest::writerEscapesText()
{
    // Mixes characters JSON requires to be escaped (quote, backslash, control characters) with
    // non-ASCII letters that may stand as they are.
    const QString tricky = u"quote\" backslash\\ tab\t newline\n bell\x07 ñ €"_s;
    const QByteArray text = JsonText::ObjectWriter()
                                .addText("text"_L1, tricky)
                                .addInteger("min"_L1, std::numeric_limits<qint64>::min())
                                .addBool("flag"_L1, false)
                                .toJson();
    const QByteArray opening = R"({"text":")";
    const QByteArray closing = R"("min":-9223372036854775808,"flag":false})";
    // Only the start and end are compared byte for byte, which fixes the member order and the
    // spelling of the smallest integer. The way the characters between are escaped is left open
    // and judged by reading the text back.
    QVERIFY(text.startsWith(opening));
    QVERIFY(text.endsWith(closing));
    // Qt's own parser reads the result, so a mistake shared by this project's writer and reader
    // would not go unnoticed.
    const QJsonObject back = QJsonDocument::fromJson(text).object();
    QCOMPARE(back.value("text"_L1).toString(), tricky);
    QCOMPARE(back.value("min"_L1).toInteger(), std::numeric_limits<qint64>::min());
    // Compares the whole QJsonValue because toBool() would also give false for a missing member.
    QCOMPARE(back.value("flag"_L1), QJsonValue(false));
}

QTEST_GUILESS_MAIN(RecordsTest)
#include "tst_records.moc"
