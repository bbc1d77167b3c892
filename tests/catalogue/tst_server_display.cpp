// What a server tile and the best-server tile show and do on the servers page and on the
// server list screen: search, latency and load looks, tile flags and taps.

#include "l10n/app_localizations.h"
#include "presentation/server_display.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QTest>

using namespace Qt::StringLiterals;
using namespace ServerDisplay;

// Pins down the view logic behind server tiles by building servers in memory and comparing the
// plain values that the ServerDisplay functions return, so no widget is ever created. Most tests
// are table driven: a data slot lists inputs with their expected results, and the slot it feeds
// calls one function per row. The two screens share the same functions but follow different rules,
// which is why many tables carry a screen column. The tile's spoken name is built from the flags
// computed for the same tile, so a change in the flag rules can also show up there. The metatype
// declarations let these types travel through test table columns, which store their values as
// QVariant.
Q_DECLARE_METATYPE(ServerDisplay::Screen)
Q_DECLARE_METATYPE(ServerDisplay::TapAction)
Q_DECLARE_METATYPE(std::optional<qint64>)

namespace {

// Builds the server by writing JSON and parsing it back, so the tests depend on the key names that
// VpnServer::fromJsonText reads. Address, country code, ping and load are the same for every
// server. The ping and load here are decoys: the latency tests pass their own ping, and the load
// words follow connected_users, so 50 users read as busy although load stays 10.
VpnServer makeServer(qint64 id, const QString &name, const QString &country, const QString &city,
                     qint64 users = 10, bool premium = false)
{
    const QJsonObject object{{u"id"_s, id},
                             {u"name"_s, name},
                             {u"country"_s, country},
                             {u"country_code"_s, u"es"_s},
                             {u"city"_s, city},
                             {u"ip_address"_s, u"127.0.0.1"_s},
                             {u"port"_s, 51820},
                             {u"protocol"_s, u"udp"_s},
                             {u"ping"_s, 30},
                             {u"load"_s, 10},
                             {u"is_premium"_s, premium},
                             {u"connected_users"_s, users}};
    return VpnServer::fromJsonText(QJsonDocument(object).toJson(QJsonDocument::Compact));
}

// A typed empty value for table rows. Streaming a bare std::nullopt would store a std::nullopt_t,
// which does not match a std::optional<qint64> column.
const std::optional<qint64> None = std::nullopt;

} // namespace

// Qt Test runs every private slot as a test, except that a slot ending in _data fills the table
// for the slot it is named after. Row values are matched to columns by position and must have
// exactly the column's type, hence the qint64(...) casts and LL suffixes. Adding or moving a
// column means editing every row of that table. The class has no fields, so no test depends on
// another having run first.
class TestServerDisplay final : public QObject {
    Q_OBJECT

private slots:
    // The rows describe a plain substring test that ignores case and looks at name, country and
    // city one at a time. The query is used exactly as typed.
    void search_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<bool>("matches");
        // Server: "Madrid Fast 1", Spain, Barcelona.
        QTest::newRow("empty matches all") << QString() << true;
        QTest::newRow("name, other case") << u"mADRID"_s << true;
        QTest::newRow("country in capitals") << u"SPAIN"_s << true;
        QTest::newRow("city in the middle of a word") << u"celon"_s << true;
        // "d fa" lies inside "Madrid Fast 1" once case is ignored, so a blank in the query is an
        // ordinary character.
        QTest::newRow("name across a blank") << u"d fa"_s << true;
        // No field contains a blank followed by "spain", so this fails as long as the query is not
        // trimmed first.
        QTest::newRow("not trimmed") << u" spain"_s << false;
        QTest::newRow("trailing blank") << u"spain "_s << false;
        // Both words occur, but in different fields. A search that split the query into words
        // would find this server.
        QTest::newRow("no word splitting") << u"spain madrid"_s << false;
        QTest::newRow("no accent folding") << u"españa"_s << false;
        QTest::newRow("ip address is not searched") << u"127"_s << false;
        QTest::newRow("a lone blank") << u" "_s << true; // the name holds one
    }
    void search()
    {
        QFETCH(QString, text);
        QFETCH(bool, matches);
        const VpnServer server = makeServer(1, u"Madrid Fast 1"_s, u"Spain"_s, u"Barcelona"_s);
        QCOMPARE(matchesSearch(server, text), matches);
    }

    // With an empty city the separator goes as well: the result is "Spain" or "A", with no stray
    // comma.
    void place()
    {
        QCOMPARE(placeText(makeServer(1, u"A"_s, u"Spain"_s, u"Madrid"_s)), u"Madrid, Spain"_s);
        QCOMPARE(placeText(makeServer(1, u"A"_s, u"Spain"_s, QString())), u"Spain"_s);
        QCOMPARE(nameAndCity(makeServer(1, u"A"_s, u"Spain"_s, u"Madrid"_s)), u"A, Madrid"_s);
        QCOMPARE(nameAndCity(makeServer(1, u"A"_s, u"Spain"_s, QString())), u"A"_s);
    }

    // The rows sit on both sides of each limit: up to 39 users is free, 40 to 79 is busy, 80 and
    // more is full. Word and colour are checked from the same row, so the two functions must keep
    // the same limits. "Full" here is only a label; a tile is still tappable at 99 users, as the
    // tile flag rows show.
    void load_data()
    {
        QTest::addColumn<qint64>("users");
        QTest::addColumn<QString>("word");
        QTest::addColumn<QRgb>("color");
        QTest::newRow("0") << qint64(0) << u"Free"_s << Green;
        QTest::newRow("39") << qint64(39) << u"Free"_s << Green;
        QTest::newRow("40") << qint64(40) << u"Busy"_s << Amber;
        QTest::newRow("79") << qint64(79) << u"Busy"_s << Amber;
        QTest::newRow("80") << qint64(80) << u"Full"_s << Red;
        QTest::newRow("150") << qint64(150) << u"Full"_s << Red;
    }
    void load()
    {
        QFETCH(qint64, users);
        QFETCH(QString, word);
        QFETCH(QRgb, color);
        QCOMPARE(loadWord(users, AppLocalizations(u"en"_s)), word);
        QCOMPARE(loadColor(users), color);
    }

    // An empty ping means not measured yet, -1 means no answer, and 0 is a real measurement. The
    // servers page shows text in every case and keeps one colour for all measured values. The
    // server list shows a spinner without text while waiting, then colours by speed: green to 79,
    // amber from 80 to 149, red from 150.
    void latency_data()
    {
        QTest::addColumn<Screen>("screen");
        QTest::addColumn<std::optional<qint64>>("ping");
        QTest::addColumn<QString>("text");
        QTest::addColumn<QRgb>("color");
        QTest::addColumn<bool>("spinner");
        const Screen page = Screen::ServersPage;
        const Screen list = Screen::ServerList;
        QTest::newRow("page none") << page << None << u"..."_s << White54 << false;
        // The failure colour differs by screen: PageRed here, Red on the list.
        QTest::newRow("page -1") << page << std::optional<qint64>(-1) << u"?"_s << PageRed << false;
        QTest::newRow("page 0") << page << std::optional<qint64>(0) << u"0ms"_s << White54 << false;
        QTest::newRow("page 150") << page << std::optional<qint64>(150) << u"150ms"_s << White54
                                  << false;
        QTest::newRow("list none") << list << None << QString() << White38 << true;
        QTest::newRow("list -1") << list << std::optional<qint64>(-1) << u"?"_s << Red << false;
        QTest::newRow("list 0") << list << std::optional<qint64>(0) << u"0ms"_s << Green << false;
        QTest::newRow("list 79") << list << std::optional<qint64>(79) << u"79ms"_s << Green
                                 << false;
        QTest::newRow("list 80") << list << std::optional<qint64>(80) << u"80ms"_s << Amber
                                 << false;
        QTest::newRow("list 149") << list << std::optional<qint64>(149) << u"149ms"_s << Amber
                                  << false;
        QTest::newRow("list 150") << list << std::optional<qint64>(150) << u"150ms"_s << Red
                                  << false;
    }
    void latency()
    {
        QFETCH(Screen, screen);
        QFETCH(std::optional<qint64>, ping);
        QFETCH(QString, text);
        QFETCH(QRgb, color);
        QFETCH(bool, spinner);
        const LatencyLook look = latencyLook(screen, ping);
        QCOMPARE(look.text, text);
        QCOMPARE(look.color, color);
        QCOMPARE(look.spinner, spinner);
    }

    // Each row gives six inputs and then the five expected flags. Being the connected server wins
    // over being full: such a tile is active, never dimmed and ignores taps. Otherwise 100 users
    // or more blocks the tap on both screens. Only the list locks premium servers for a free
    // account.
    void tileFlags_data()
    {
        QTest::addColumn<Screen>("screen");
        QTest::addColumn<qint64>("users");
        QTest::addColumn<bool>("premiumServer");
        QTest::addColumn<bool>("isSelected");
        QTest::addColumn<bool>("connected");
        QTest::addColumn<bool>("premiumUser");
        // expected
        QTest::addColumn<bool>("selected");
        QTest::addColumn<bool>("active");
        QTest::addColumn<bool>("locked");
        QTest::addColumn<bool>("dimmed");
        QTest::addColumn<TapAction>("tap");
        const Screen page = Screen::ServersPage;
        const Screen list = Screen::ServerList;
        const auto none = TapAction::None;
        const auto choose = TapAction::Choose;
        const auto dialog = TapAction::PremiumDialog;

        // screen, users, premium server, selected, connected, premium user
        QTest::newRow("page plain") << page << qint64(10) << false << false << false << false
                                    << false << false << false << false << choose;
        QTest::newRow("page 99 users still tappable")
            << page << qint64(99) << false << false << false << false << false << false << false
            << false << choose;
        QTest::newRow("page 100 users dimmed") << page << qint64(100) << false << false << false
                                               << false << false << false << false << true << none;
        // The page ignores the premium mismatch completely and lets the tap choose the server; the
        // same inputs on the list give a padlock and the premium dialog.
        QTest::newRow("page premium server, free account: no lock")
            << page << qint64(10) << true << false << false << false << false << false << false
            << false << choose;
        QTest::newRow("page selected while disconnected")
            << page << qint64(10) << false << true << false << false << true << false << false
            << false << choose;
        QTest::newRow("page connected server") << page << qint64(10) << false << true << true
                                               << false << true << true << false << false << none;
        QTest::newRow("page connected full server stays opaque")
            << page << qint64(100) << false << true << true << false << true << true << false
            << false << none;

        QTest::newRow("list plain") << list << qint64(10) << false << false << false << false
                                    << false << false << false << false << choose;
        QTest::newRow("list premium, free account: locked")
            << list << qint64(10) << true << false << false << false << false << false << true
            << false << dialog;
        QTest::newRow("list premium, premium account")
            << list << qint64(10) << true << false << false << true << false << false << false
            << false << choose;
        // The padlock replaces the dimming, but a full server still swallows the tap, so the
        // premium dialog does not open. With 10 users the same tile would open it.
        QTest::newRow("list full premium, free account: padlock, not dimmed")
            << list << qint64(100) << true << false << false << false << false << false << true
            << false << none;
        QTest::newRow("list full plain: dimmed") << list << qint64(100) << false << false << false
                                                 << true << false << false << false << true << none;
        QTest::newRow("list full premium, premium account: dimmed")
            << list << qint64(120) << true << false << false << true << false << false << false
            << true << none;
        QTest::newRow("list selected, not connected")
            << list << qint64(10) << false << true << false << false << true << false << false
            << false << choose;
        QTest::newRow("list connected server") << list << qint64(100) << false << true << true
                                               << false << true << true << false << false << none;
        // The padlock depends only on the server and the account, so it stays on even while this
        // server is in use. The tap is none because the tile is active.
        QTest::newRow("list connected premium on a free account")
            << list << qint64(10) << true << true << true << false << true << true << true << false
            << none;
    }
    void tileFlags()
    {
        QFETCH(Screen, screen);
        QFETCH(qint64, users);
        QFETCH(bool, premiumServer);
        QFETCH(bool, isSelected);
        QFETCH(bool, connected);
        QFETCH(bool, premiumUser);
        const VpnServer server =
            makeServer(7, u"A"_s, u"Spain"_s, u"Madrid"_s, users, premiumServer);
        Selection selection;
        // Id 8 is a real selection that belongs to another server, so the tile has to compare ids
        // and not merely check that something is selected.
        selection.selectedId = isSelected ? std::optional<qint64>(7) : std::optional<qint64>(8);
        selection.connected = connected;
        selection.userIsPremium = premiumUser;

        TileFlags expected;
        QFETCH(bool, selected);
        QFETCH(bool, active);
        QFETCH(bool, locked);
        QFETCH(bool, dimmed);
        QFETCH(TapAction, tap);
        expected.selected = selected;
        expected.active = active;
        expected.locked = locked;
        expected.dimmed = dimmed;
        expected.tap = tap;
        // The namespace must be spelled out: inside this class the plain name finds the test slot,
        // which hides the function brought in by the using directive.
        const TileFlags flags = ServerDisplay::tileFlags(screen, server, selection);
        // Flags are compared one at a time so that a failure names the flag. QCOMPARE leaves the
        // slot at the first mismatch, so later flags go unchecked for that row.
        QCOMPARE(flags.selected, expected.selected);
        QCOMPARE(flags.active, expected.active);
        QCOMPARE(flags.locked, expected.locked);
        QCOMPARE(flags.dimmed, expected.dimmed);
        QCOMPARE(flags.tap, expected.tap);
    }

    // An empty selection must not count as a match for server 7. The Selection values are
    // positional and depend on the order in which its fields are declared.
    void nothingSelectedMeansNoFlags()
    {
        const VpnServer server = makeServer(7, u"A"_s, u"Spain"_s, u"Madrid"_s);
        const TileFlags flags = ServerDisplay::tileFlags(Screen::ServerList, server,
                                                         Selection{std::nullopt, true, false});
        QVERIFY(!flags.selected);
        QVERIFY(!flags.active);
    }

    // The best-server tile has its own rules. It spins and shows no ping text whenever there is no
    // usable measurement, so -1 looks like "not measured" here instead of giving "?". It is
    // tappable when a best server exists and is not the connected one.
    void bestTile_data()
    {
        QTest::addColumn<bool>("exists");
        QTest::addColumn<QString>("city");
        QTest::addColumn<bool>("premium");
        QTest::addColumn<std::optional<qint64>>("ping");
        QTest::addColumn<bool>("isSelected");
        QTest::addColumn<bool>("connected");
        QTest::addColumn<bool>("active");
        QTest::addColumn<bool>("tappable");
        QTest::addColumn<bool>("spinner");
        QTest::addColumn<QString>("subtitle");
        QTest::addColumn<QString>("pingText");

        // The city in this row is never used, because no server is built when exists is false.
        QTest::newRow("no best server")
            << false << u"Madrid"_s << false << None << false << false << false << false << true
            << u"Measuring latency..."_s << QString();
        QTest::newRow("measured") << true << u"Madrid"_s << false << std::optional<qint64>(25)
                                  << false << false << false << true << false << u"Fast · Madrid"_s
                                  << u"25ms"_s;
        // The subtitle falls back to the country when the city is empty, giving "Fast · Spain".
        QTest::newRow("no city: country")
            << true << QString() << false << std::optional<qint64>(25) << false << false << false
            << true << false << u"Fast · Spain"_s << u"25ms"_s;
        QTest::newRow("ping none: spinner")
            << true << u"Madrid"_s << false << None << false << false << false << true << true
            << u"Fast · Madrid"_s << QString();
        QTest::newRow("ping -1: spinner")
            << true << u"Madrid"_s << false << std::optional<qint64>(-1) << false << false << false
            << true << true << u"Fast · Madrid"_s << QString();
        QTest::newRow("connected to it: active, no tap")
            << true << u"Madrid"_s << false << std::optional<qint64>(25) << true << true << true
            << false << false << u"Fast · Madrid"_s << u"25ms"_s;
        // Selection alone does not make the tile active; that also takes a connection, so it can
        // still be tapped meanwhile.
        QTest::newRow("selected, connecting: tappable")
            << true << u"Madrid"_s << false << std::optional<qint64>(25) << true << false << false
            << true << false << u"Fast · Madrid"_s << u"25ms"_s;
        QTest::newRow("premium best for a free account is tappable")
            << true << u"Madrid"_s << true << std::optional<qint64>(5) << false << false << false
            << true << false << u"Fast · Madrid"_s << u"5ms"_s;
    }
    void bestTile()
    {
        QFETCH(bool, exists);
        QFETCH(QString, city);
        QFETCH(bool, premium);
        QFETCH(std::optional<qint64>, ping);
        QFETCH(bool, isSelected);
        QFETCH(bool, connected);
        std::optional<VpnServer> best;
        // The id must stay equal to the one selected below, or the selected rows would no longer
        // refer to this server. The 10 users are passed only to reach the premium argument.
        if (exists)
            best = makeServer(3, u"Fast"_s, u"Spain"_s, city, 10, premium);
        Selection selection;
        if (isSelected)
            selection.selectedId = 3;
        selection.connected = connected;
        const BestTileLook look = bestTileLook(best, ping, selection, AppLocalizations(u"en"_s));
        // QTEST compares with the column of the given name, so the expected values need no QFETCH.
        QTEST(look.active, "active");
        QTEST(look.tappable, "tappable");
        QTEST(look.spinner, "spinner");
        QTEST(look.subtitle, "subtitle");
        QTEST(look.pingText, "pingText");
    }

    // The spoken name is a translated label, a comma and the subtitle. The second half shows that
    // a measured ping of 40 is not read out.
    void bestTileFollowsLanguage()
    {
        const BestTileLook look =
            bestTileLook(std::nullopt, std::nullopt, Selection{}, AppLocalizations(u"es"_s));
        QCOMPARE(look.subtitle, u"Midiendo latencias..."_s);
        QCOMPARE(look.accessibleName, u"Mejor servidor, Midiendo latencias..."_s);
        const BestTileLook found = bestTileLook(makeServer(3, u"Fast"_s, u"Spain"_s, u"Madrid"_s),
                                                40, Selection{}, AppLocalizations(u"en"_s));
        QCOMPARE(found.accessibleName, u"Best server, Fast · Madrid"_s);
    }

    // What a screen reader says for a tile, on either list, in either language.
    void tileAccessibleName_data()
    {
        QTest::addColumn<Screen>("screen");
        QTest::addColumn<QString>("city");
        QTest::addColumn<bool>("premium");
        QTest::addColumn<qint64>("users");
        QTest::addColumn<std::optional<qint64>>("ping");
        QTest::addColumn<bool>("connectedToIt");
        QTest::addColumn<QString>("language");
        QTest::addColumn<QString>("expected");

        QTest::newRow("page, measured")
            << Screen::ServersPage << u"Madrid"_s << false << 10LL << std::optional<qint64>(42)
            << false << u"en"_s << u"Alpha, Madrid, Spain, 42ms"_s;
        // The server is premium, yet the page does not say so.
        QTest::newRow("page, measuring, no city")
            << Screen::ServersPage << QString() << true << 10LL << None << false << u"en"_s
            << u"Alpha, Spain, ..."_s;
        QTest::newRow("page, no answer")
            << Screen::ServersPage << u"Madrid"_s << false << 10LL << std::optional<qint64>(-1)
            << false << u"en"_s << u"Alpha, Madrid, Spain, ?"_s;
        QTest::newRow("page, in use")
            << Screen::ServersPage << u"Madrid"_s << false << 10LL << std::optional<qint64>(42)
            << true << u"en"_s << u"Alpha, Madrid, Spain, Active"_s;
        // "Free" is the load word for 10 users, and the ping of 42 is left out on this screen.
        QTest::newRow("list, free server")
            << Screen::ServerList << u"Madrid"_s << false << 10LL << std::optional<qint64>(42)
            << false << u"en"_s << u"Alpha, Madrid, Spain, Free"_s;
        QTest::newRow("list, premium, busy, Spanish")
            << Screen::ServerList << u"Madrid"_s << true << 50LL << None << false << u"es"_s
            << u"Alpha, PREMIUM, Madrid, Spain, Concurrido"_s;
        // With 90 users the load word would be "Full", but being in use takes its place.
        QTest::newRow("list, premium, in use")
            << Screen::ServerList << u"Madrid"_s << true << 90LL << None << true << u"en"_s
            << u"Alpha, PREMIUM, Madrid, Spain, Active"_s;
    }

    void tileAccessibleName()
    {
        QFETCH(Screen, screen);
        QFETCH(QString, city);
        QFETCH(bool, premium);
        QFETCH(qint64, users);
        QFETCH(std::optional<qint64>, ping);
        QFETCH(bool, connectedToIt);
        QFETCH(QString, language);
        const VpnServer server = makeServer(7, u"Alpha"_s, u"Spain"_s, city, users, premium);
        Selection selection;
        // A premium account keeps the padlock off the premium rows, so the names are checked for
        // unlocked tiles.
        selection.userIsPremium = true;
        if (connectedToIt) {
            selection.selectedId = 7;
            selection.connected = true;
        }
        // The flags come from the real function rather than being set by hand, so "Active" appears
        // only if the id match and the connection are recognised there too.
        QTEST(ServerDisplay::tileAccessibleName(screen, server,
                                                ServerDisplay::tileFlags(screen, server, selection),
                                                ping, AppLocalizations(language)),
              "expected");
    }
};

// Runs the tests under a QCoreApplication, so they need no display. The moc include that follows
// is required because the Q_OBJECT class is defined in this source file and not in a header.
QTEST_GUILESS_MAIN(TestServerDisplay)
#include "tst_server_display.moc"
