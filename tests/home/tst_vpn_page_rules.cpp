/*
 * Checks the rules behind the home page's connect button, server cards, badge and caption, along
 * with the plans screen's texts, the disk's glow, the power symbol's outline and the breathing
 * animation. Most tests come as a pair: the slot ending in _data fills a table, and Qt Test runs
 * its partner once per row, which fetches the columns by name and type. The rule functions are
 * called without an instance, so those tests share no state. Only the test that starts and stops
 * the pulse depends on real time and a turning event loop.
 */
#include "controller/controller_test_support.h"
#include "screens/breath_pulse.h"
#include "screens/connect_disk.h"
#include "screens/paywall_texts.h"
#include "screens/power_symbol.h"
#include "screens/vpn_page_state.h"

#include <QJSEngine>
#include <QSignalSpy>
#include <QTest>

using namespace Qt::StringLiterals;
using Action = VpnPageState::ConnectAction;
using Choice = VpnPageState::CardChoice;

namespace {

// Taken from User, so the accounts below stay exactly on the boundary if the default allowance
// changes.
constexpr qint64 Limit = User::DefaultDataLimit;

// The accounts the connect button tells apart.
enum class Account { Nobody, FreeWithData, FreeSpent, PremiumOverLimit };

// The three users differ only in the premium flag and the amount used. One unit under the limit
// still counts as data left, while exactly the limit counts as spent. Three times the limit on the
// premium user shows that the limit does not bind that account.
std::optional<User> account(Account kind)
{
    switch (kind) {
    case Account::Nobody:
        return std::nullopt;
    case Account::FreeWithData:
        return User(4, u"ana@example.com"_s, u"Ana"_s, false, Limit - 1, Limit);
    case Account::FreeSpent:
        return User(4, u"ana@example.com"_s, u"Ana"_s, false, Limit, Limit);
    case Account::PremiumOverLimit:
        return User(4, u"ana@example.com"_s, u"Ana"_s, true, 3 * Limit, Limit);
    }
    // Reached only by a value outside the enum. The switch has no default, so a compiler can warn
    // when a new kind is added without a case.
    return std::nullopt;
}

} // namespace

// The VPN home page's and the plans screen's rules, without a window.
class TestVpnPageRules final : public QObject {
    Q_OBJECT

private slots:
    void connectAction_data();
    void connectAction();
    void cardChoice_data();
    void cardChoice();
    void stageLook_data();
    void stageLook();
    void serverDetail();
    void serverFromListResult();
    void paywallTexts_data();
    void paywallTexts();
    void glowFadesOut();
    void breathPulse_data();
    void breathPulse();
    void breathPulseRestartsWhenStopped();
    void powerSymbolIsOpenAtTheTop();
};

void TestVpnPageRules::connectAction_data()
{
    QTest::addColumn<Stage>("stage");
    QTest::addColumn<bool>("selected");
    // What the tap leads to for: nobody signed in, a free account with data left, a free
    // account with its allowance spent, a premium account far over the free limit.
    QTest::addColumn<QList<Action>>("expected");

    // Each expected list holds four entries, in the order of the accounts list in connectAction().
    // A new account kind needs an entry in every list and in that order.
    const QList<Action> disconnect(4, Action::Disconnect);
    const QList<Action> nothing(4, Action::Nothing);
    for (const bool selected : {false, true}) {
        const char *which = selected ? "selected" : "none selected";
        const Action go = selected ? Action::Connect : Action::ChooseServer;
        // From rest, the spent free account goes to the plans whether or not a server is selected.
        // The other three, including nobody signed in, depend on the selection alone.
        const QList<Action> fromRest{go, go, Action::ShowPlans, go};
        QTest::addRow("idle, %s", which) << Stage::idle << selected << fromRest;
        QTest::addRow("error, %s", which) << Stage::error << selected << fromRest;
        // The two transitional stages differ: a tap while connecting does nothing, but a tap while
        // disconnecting still answers Disconnect. Neither looks at the account or the selection,
        // so a spent allowance cannot keep a user from disconnecting.
        QTest::addRow("connecting, %s", which) << Stage::connecting << selected << nothing;
        QTest::addRow("connected, %s", which) << Stage::connected << selected << disconnect;
        QTest::addRow("disconnecting, %s", which) << Stage::disconnecting << selected << disconnect;
    }
}

void TestVpnPageRules::connectAction()
{
    QFETCH(Stage, stage);
    QFETCH(bool, selected);
    QFETCH(QList<Action>, expected);

    const QList<Account> accounts{Account::Nobody, Account::FreeWithData, Account::FreeSpent,
                                  Account::PremiumOverLimit};
    // The index picks both the account and its expected answer, and it is the number a failure
    // prints: kind 2 is FreeSpent. The first mismatch ends the row, so later kinds go unchecked in
    // that run.
    for (qsizetype i = 0; i < accounts.size(); ++i) {
        const Action got = VpnPageState::connectAction(stage, account(accounts.at(i)), selected);
        QVERIFY2(got == expected.at(i), qPrintable(u"account kind %1"_s.arg(i)));
    }
}

void TestVpnPageRules::cardChoice_data()
{
    QTest::addColumn<Stage>("stage");
    QTest::addColumn<Choice>("expected");

    QTest::newRow("idle") << Stage::idle << Choice::Select;
    QTest::newRow("error") << Stage::error << Choice::Select;
    QTest::newRow("connecting") << Stage::connecting << Choice::Switch;
    QTest::newRow("connected") << Stage::connected << Choice::Switch;
    // Here disconnecting sides with the resting stages, whereas the connect button treats it like
    // connected.
    QTest::newRow("disconnecting") << Stage::disconnecting << Choice::Select;
}

void TestVpnPageRules::cardChoice()
{
    QFETCH(Stage, stage);
    QFETCH(Choice, expected);
    QCOMPARE(VpnPageState::cardChoice(stage), expected);
}

void TestVpnPageRules::stageLook_data()
{
    QTest::addColumn<Stage>("stage");
    QTest::addColumn<QRgb>("badge");
    QTest::addColumn<QRgb>("button");
    QTest::addColumn<QString>("badgeEn");
    QTest::addColumn<QString>("badgeEs");
    QTest::addColumn<QString>("captionEn");
    QTest::addColumn<QString>("captionEs");

    // Colours are written as 0xAARRGGBB, so the leading FF means opaque. The idle badge is the
    // exception, white with alpha 97 of 255, about 38 percent.
    const QRgb amber = 0xFFFFC107;
    const QString connectEn = u"TAP TO\nCONNECT"_s;
    const QString connectEs = u"TOCA PARA\nCONECTAR"_s;
    QTest::newRow("idle") << Stage::idle << qRgba(255, 255, 255, 97) << QRgb(0xFF2196F3)
                          << u"DISCONNECTED"_s << u"DESCONECTADO"_s << connectEn << connectEs;
    QTest::newRow("connecting") << Stage::connecting << amber << amber << u"CONNECTING"_s
                                << u"CONECTANDO"_s << connectEn << connectEs;
    QTest::newRow("connected") << Stage::connected << QRgb(0xFFEFB323) << QRgb(0xFFEFB323)
                               << u"CONNECTED"_s << u"CONECTADO"_s << u"TAP TO\nDISCONNECT"_s
                               << u"TOCA PARA\nDESCONECTAR"_s;
    QTest::newRow("disconnecting") << Stage::disconnecting << amber << amber << u"DISCONNECTING"_s
                                   << u"DESCONECTANDO"_s << connectEn << connectEs;
    QTest::newRow("error") << Stage::error << QRgb(0xFFFF4444) << QRgb(0xFFFF4444) << u"ERROR"_s
                           << u"ERROR"_s << connectEn << connectEs;
}

void TestVpnPageRules::stageLook()
{
    QFETCH(Stage, stage);
    QFETCH(QRgb, badge);
    QFETCH(QRgb, button);
    QFETCH(QString, badgeEn);
    QFETCH(QString, badgeEs);
    QFETCH(QString, captionEn);
    QFETCH(QString, captionEs);

    // rgba() keeps the alpha channel. rgb() would report every colour as opaque and could not
    // match the idle badge.
    QCOMPARE(VpnPageState::badgeColor(stage).rgba(), badge);
    QCOMPARE(VpnPageState::buttonColor(stage).rgba(), button);
    const AppLocalizations en(u"en"_s);
    const AppLocalizations es(u"es"_s);
    QCOMPARE(VpnPageState::badgeText(stage, en), badgeEn);
    QCOMPARE(VpnPageState::badgeText(stage, es), badgeEs);
    QCOMPARE(VpnPageState::caption(stage, en), captionEn);
    QCOMPARE(VpnPageState::caption(stage, es), captionEs);
}

void TestVpnPageRules::serverDetail()
{
    QCOMPARE(VpnPageState::serverDetail(server(7, 3, 20, "203.0.113.4")), u"UDP · 203.0.113.4"_s);
}

void TestVpnPageRules::serverFromListResult()
{
    // The list's finished(server) arrives as a VpnServer, as undefined, or wrapped in a JS value.
    const VpnServer chosen = server(9);
    QCOMPARE(VpnPageState::serverFrom(QVariant::fromValue(chosen)), chosen);
    QCOMPARE(VpnPageState::serverFrom(QVariant()), std::nullopt);
    QJSEngine engine;
    // Two layers have to come off here: the engine wraps the server in a QJSValue, and that in
    // turn sits inside the QVariant.
    QCOMPARE(VpnPageState::serverFrom(QVariant::fromValue(engine.toScriptValue(chosen))), chosen);
    QCOMPARE(VpnPageState::serverFrom(QVariant::fromValue(QJSValue(QJSValue::UndefinedValue))),
             std::nullopt);
    // A variant holding some other type must give no server, rather than a default-built one that
    // would look like a choice.
    QCOMPARE(VpnPageState::serverFrom(QVariant(u"Server 9"_s)), std::nullopt);
}

void TestVpnPageRules::paywallTexts_data()
{
    QTest::addColumn<QString>("language");
    QTest::addColumn<QString>("yearlyDetail");
    QTest::addColumn<QString>("suffix");

    QTest::newRow("en") << u"en"_s << u"€29,50/yr · was €35,40"_s << u"/mo"_s;
    QTest::newRow("es") << u"es"_s << u"€29,50/año · antes €35,40"_s << u"/mes"_s;
}

void TestVpnPageRules::paywallTexts()
{
    QFETCH(QString, language);
    QFETCH(QString, yearlyDetail);
    QFETCH(QString, suffix);

    AppStrings strings;
    // The texts are attached while the language is English and the row's language is set
    // afterwards, so the Spanish row also proves that a later change gets through. The strings
    // object is declared first and so outlives the texts that were given its address.
    strings.setLanguage(u"en"_s);
    PaywallTexts texts;
    texts.setStrings(&strings);
    strings.setLanguage(language);
    QCOMPARE(texts.yearlyDetail(), yearlyDetail);
    QCOMPARE(strings.perMonth(), suffix);
    // Prices are the screen's own, the same in every language.
    QCOMPARE(texts.yearlyPrice(), u"€2,46"_s);
    QCOMPARE(texts.monthlyPrice(), u"€2,95"_s);
}

void TestVpnPageRules::glowFadesOut()
{
    // Full under the disk, half at the spread edge, gone by the item's edge.
    const qreal radius = 70;
    // The first argument is the distance from the disk's centre, the second the disk's radius. The
    // two ends are checked with bounds, as the fade need not reach exactly 1 or 0 there.
    QVERIFY(ConnectDisk::glowAt(0, radius) > 0.999);
    QCOMPARE(ConnectDisk::glowAt(radius + ConnectDisk::GlowSpread, radius), 0.5);
    QVERIFY(ConnectDisk::glowAt(radius + ConnectDisk::glowReach(), radius) < 0.002);
}

void TestVpnPageRules::powerSymbolIsOpenAtTheTop()
{
    // Points are in the shape's own coordinates, with y growing downwards. contains() tests the
    // filled area and treats open subpaths as closed, so a bare arc would count its middle as
    // inside; the symbol has to be the outline of its strokes.
    const QPainterPath symbol = PowerSymbol::shape();
    QVERIFY(symbol.contains(QPointF(12, 4)));    // the bar's top
    QVERIFY(symbol.contains(QPointF(12, 20.5))); // the ring's bottom
    QVERIFY(symbol.contains(QPointF(4.5, 13)));  // its left side
    QVERIFY(!symbol.contains(QPointF(9, 6.3)));  // the gap beside the bar
    QVERIFY(!symbol.contains(QPointF(12, 16)));  // the hollow middle
}

void TestVpnPageRules::breathPulse_data()
{
    QTest::addColumn<qint64>("elapsedMs");
    QTest::addColumn<qreal>("pulse");

    const qreal step = 1.0 / BreathPulse::StepsPerWay;
    const qint64 way = BreathPulse::WayMs;
    // Since this is rounded down, four of them can fall just under 4 ms short of the true fourth
    // step. Rounding to the nearest step absorbs that, so the rows can still expect whole steps.
    const qint64 stepMs = way / BreathPulse::StepsPerWay; // a step's time, rounded down
    QTest::newRow("start") << qint64(0) << 0.0;
    // The pulse moves to the next step halfway through the interval. That is why this row stays at
    // 0 while a quarter of a step before the top already gives 1.
    QTest::newRow("under half a step: still the first") << stepMs / 2 - 1 << 0.0;
    QTest::newRow("one step") << stepMs << step;
    QTest::newRow("four steps up") << 4 * stepMs << 4 * step;
    QTest::newRow("just short of the top rounds up") << way - stepMs / 4 << 1.0;
    QTest::newRow("top") << way << 1.0;
    QTest::newRow("one step down") << way + stepMs << 1.0 - step;
    QTest::newRow("four steps down") << way + 4 * stepMs << 1.0 - 4 * step;
    QTest::newRow("next breath") << 2 * way << 0.0;
    // A full breath is two ways, one up and one down. Twenty ways are therefore ten whole breaths,
    // and what remains is the same as four steps up.
    QTest::newRow("a late tick in a later breath") << 20 * way + 4 * stepMs << 4 * step;
}

void TestVpnPageRules::breathPulse()
{
    QFETCH(qint64, elapsedMs);
    QFETCH(qreal, pulse);
    // qFuzzyCompare is relative, so against an expected 0 even a tiny rounding error would fail.
    // Adding 1 to both sides moves the comparison away from zero.
    QVERIFY2(qFuzzyCompare(1 + BreathPulse::pulseAt(elapsedMs), 1 + pulse),
             qPrintable(QString::number(BreathPulse::pulseAt(elapsedMs))));
}

void TestVpnPageRules::breathPulseRestartsWhenStopped()
{
    BreathPulse breath;
    QSignalSpy changes(&breath, &BreathPulse::pulseChanged);
    breath.setRunning(true);
    // The macro keeps the event loop turning while it waits, up to two seconds, for the first step
    // above zero.
    QTRY_VERIFY_WITH_TIMEOUT(breath.pulse() > 0, 2000);
    breath.setRunning(false);
    // The reset is checked straight after the call, with no event processing between, so it must
    // happen inside setRunning().
    QCOMPARE(breath.pulse(), 0.0);
    // Counted after the stop, because going back to zero may itself emit a change.
    const int stopped = int(changes.count());
    // Stopped, nothing moves: a negative check, so a short wait.
    QTest::qWait(300);
    QCOMPARE(changes.count(), stopped);
}

// Creates a core application only: enough for timers and events, with no display needed.
QTEST_GUILESS_MAIN(TestVpnPageRules)
#include "tst_vpn_page_rules.moc"
