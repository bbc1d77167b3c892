// The servers page (in the real main window shell) and the server list screen (pushed on the
// window's page stack), offscreen, on the client's real state objects: an HTTPS backend on
// loopback, a scripted tunnel and real latency probes.

#include "screens/server_list_model.h"
#include "support/test_requirements.h"
#include "support/window_rig.h"
#include "support/window_silent_port.h"

#include <QQmlComponent>
#include <QQmlEngine>
#include <QQuickItem>
#include <QQuickStyle>
#include <QQuickWindow>
#include <QtQml/QQmlExtensionPlugin>

// The QML module is linked in statically, so its plugin has to be imported by name for "import
// Velmora" in the window below to work. The macro belongs at global scope, outside any namespace.
Q_IMPORT_QML_PLUGIN(VelmoraPlugin)

using namespace Qt::StringLiterals;

namespace {

// The window's page stack with the shell at its bottom, as the application root has them;
// openList() pushes the server list screen the way the VPN home page does and records what
// it hands back.
const QByteArray WindowQml = R"(
import QtQuick
import QtQuick.Controls
import QtQuick.Controls.Material
import Velmora

ApplicationWindow {
    id: window

    width: 980
    height: 620
    visible: true
    Material.theme: Material.Dark

    property int finishedCount: 0
    property var lastResult: null

    function openList() {
        const screen = pages.push(listScreen);
        screen.finished.connect(server => {
            window.finishedCount += 1;
            window.lastResult = server;
        });
    }

    Component {
        id: listScreen
        ServerListScreen {}
    }

    StackView {
        id: pages

        objectName: "pages"
        anchors.fill: parent
        initialItem: Item {
            Loader {
                objectName: "gate"
                anchors.fill: parent
                active: VelmoraApp.auth.hasUser
                sourceComponent: Component { WindowsShell { stack: pages } }
            }
        }
    }
}
)";

// The backend's latency figure is the id itself, so among unmeasured servers the one with the
// lower id looks faster. Text arguments are inserted unescaped and must not hold quotes or
// backslashes.
QByteArray catalogueServer(qint64 id, const QByteArray &name, const QByteArray &city,
                           qint64 users = 5, bool premium = false,
                           const QByteArray &ip = "127.0.0.1")
{
    return R"({"id":)" + QByteArray::number(id) + R"(,"name":")" + name +
           R"(","country":"Spain","country_code":"es","city":")" + city + R"(","ip_address":")" +
           ip + R"(","port":51820,"protocol":"udp","ping":)" + QByteArray::number(id) +
           R"(,"load":10,"is_premium":)" + (premium ? "true" : "false") + R"(,"connected_users":)" +
           QByteArray::number(users) + "}";
}

// Joins ready-made JSON objects into an array. The comma goes before every element but the first,
// so no servers give "[]" and two give "[a,b]".
QByteArray list(const QList<QByteArray> &servers)
{
    QByteArray out = "[";
    for (qsizetype i = 0; i < servers.size(); ++i)
        out += (i ? "," : "") + servers.at(i);
    return out + "]";
}

} // namespace

// Each test works on a fresh rig in the same order: set the catalogue, sign in, open the window,
// then go to the page or push the list. The window's shell is loaded only while there is a user,
// so signing in comes before any click in it. The lookup helpers read m_rig->window and can be
// used only once the window is open.
class TestServerScreens final : public QObject {
    Q_OBJECT

private slots:
    // The style has to be chosen before any Qt Quick Controls are loaded, so this runs once, ahead
    // of the first window.
    void initTestCase() { QQuickStyle::setStyle(u"Material"_s); }
    void init()
    {
        m_rig = std::make_unique<WindowRig>();
        m_rig->vpn(); // makes the controller and with it the scripted driver
    }
    // Runs after a failed test too, so a check that returns early does not leave its window or
    // backend to the next test.
    void cleanup() { m_rig.reset(); }

    void serversPageChoice_data();
    void serversPageChoice();
    void serversPageSearchAndProbeRows();
    void serversPageSpinnerWhileLoading();
    void lockedServerLeadsToPlans();
    void listReturns_data();
    void listReturns();
    void listSearchAndEmptyStates();

private:
    bool openWindow();
    QQuickItem *item(const QString &name) const;
    QString text(const QString &name) const;
    QString page() const;
    QString topScreen() const;
    void click(const QString &name);
    bool waitShown(const QString &name);
    void openServersPage();
    void openList();
    int catalogueRequests() const;

    std::unique_ptr<WindowRig> m_rig;
};

bool TestServerScreens::openWindow()
{
    return m_rig->open(WindowQml, QUrl(u"qrc:/catalogue-test/Window.qml"_s));
}

// Searches below the window's content item at each call and gives null when nothing has that name
// or the object found is not a QQuickItem. Models and dialogs are looked up with findIn() from the
// window instead.
QQuickItem *TestServerScreens::item(const QString &name) const
{
    return qobject_cast<QQuickItem *>(WindowRig::findIn(m_rig->window->contentItem(), name));
}

// A missing item yields a text with its name, such as "<no bestServerSubtitle>", so a failed
// comparison tells what was absent instead of crashing.
QString TestServerScreens::text(const QString &name) const
{
    QQuickItem *found = item(name);
    return found ? found->property("text").toString() : u"<no %1>"_s.arg(name);
}

// Reads the object name of what the shell's content area currently holds. It is an empty string
// while the area or its page does not exist, which matches no page name.
QString TestServerScreens::page() const
{
    QQuickItem *content = item(u"shellContent"_s);
    auto *shown = content ? content->property("item").value<QQuickItem *>() : nullptr;
    return shown ? shown->objectName() : QString();
}

// Names the screen on top of the StackView; the screens below it stay alive but are not reported.
QString TestServerScreens::topScreen() const
{
    QQuickItem *pages = item(u"pages"_s);
    auto *top = pages ? pages->property("currentItem").value<QQuickItem *>() : nullptr;
    return top ? top->objectName() : QString();
}

// Presses the centre of the item, mapped from its own coordinates to the scene because
// mouseClick() takes window coordinates. A failed check returns from this helper only; the calling
// test is marked as failed but runs on.
void TestServerScreens::click(const QString &name)
{
    QQuickItem *target = item(name);
    QVERIFY2(target, qPrintable(name));
    QVERIFY2(target->isVisible(), qPrintable(name));
    const QPointF centre = target->mapToScene(QPointF(target->width() / 2, target->height() / 2));
    QTest::mouseClick(m_rig->window, Qt::LeftButton, {}, centre.toPoint());
}

// Looks the item up again on each poll, since a delegate or page may be created only while
// waiting. The wait also runs the event loop, which lets replies and bindings come through.
bool TestServerScreens::waitShown(const QString &name)
{
    return QTest::qWaitFor(
        [&] {
            QQuickItem *found = item(name);
            return found && found->isVisible();
        },
        5000);
}

// Only requests without a query count as catalogue loads; those to the same path that carry a
// query are left out.
int TestServerScreens::catalogueRequests() const
{
    int count = 0;
    for (const RecordedRequest &request :
         m_rig->backend.requestsTo("GET", QStringLiteral("/servers.php")))
        count += request.query.isEmpty() ? 1 : 0;
    return count;
}

// The page is compared right after the click, with no wait, so switching sections has to happen
// within the click itself.
void TestServerScreens::openServersPage()
{
    click(u"navServers"_s);
    QCOMPARE(page(), u"windowsServersPage"_s);
}

void TestServerScreens::openList()
{
    // openList() is a QML function of the window, so it is called by name; a wrong name makes
    // invokeMethod() return false.
    QVERIFY(QMetaObject::invokeMethod(m_rig->window, "openList"));
    QVERIFY(QTest::qWaitFor([this] { return topScreen() == u"serverListScreen"_s; }, 5000));
    // The push transition ends before anything is tapped.
    QVERIFY(QTest::qWaitFor([this] { return !item(u"pages"_s)->property("busy").toBool(); }));
}

void TestServerScreens::serversPageChoice_data()
{
    QTest::addColumn<bool>("connected");
    QTest::newRow("idle: selects and connects") << false;
    QTest::newRow("connected: switches") << true;
}

void TestServerScreens::serversPageChoice()
{
    QFETCH(bool, connected);
    // One server of each kind: 7 can be chosen, 8 is full at 100 users, and 9 is premium while the
    // account is free.
    m_rig->catalogue =
        list({catalogueServer(7, "Madrid 1", "Madrid"), catalogueServer(8, "Paris 1", "Paris", 100),
              catalogueServer(9, "Premium 1", "Lisbon", 5, true)});
    QVERIFY(m_rig->signIn());
    if (connected)
        QVERIFY(m_rig->connectUp(7));
    QVERIFY(openWindow());
    // Taken after the window is open, so loads made by signing in or by the shell's start are not
    // counted against the servers page.
    const int requestsBefore = catalogueRequests();
    openServersPage();
    // Opening the section fetches the catalogue again.
    QVERIFY(waitShown(u"winServerTile_9"_s));
    QCOMPARE(catalogueRequests(), requestsBefore + 1);

    if (connected) {
        QVERIFY(item(u"activeBadge"_s)->isVisible());
        // The connected server's tile does nothing.
        click(u"winServerTile_7"_s);
        // Choosing a server leads to the VPN page, as the last click in this test shows, so still
        // being on the servers page means the tap was ignored.
        QCOMPARE(page(), u"windowsServersPage"_s);
    }
    // A full server does nothing either.
    click(u"winServerTile_8"_s);
    QCOMPARE(page(), u"windowsServersPage"_s);
    // The dimming sits on the first child of the delegate, not on the delegate itself, so the
    // opacity is read there.
    QCOMPARE(item(u"winServerTile_8"_s)->childItems().constFirst()->opacity(), 0.45);

    // A premium server is offered to a free account on this page.
    const int disconnectsBefore = m_rig->driver->count(u"disconnect"_s);
    m_rig->driver->connectBringsUp = true;
    click(u"winServerTile_9"_s);
    // The page changes at once, before the tunnel is up; the connection is waited for separately
    // below.
    QCOMPARE(page(), u"windowsVpnPage"_s);
    QVERIFY(QTest::qWaitFor(
        [&] {
            // The selection is tested for being set before its id is read, because this is polled
            // while the connection is still changing.
            return m_rig->vpn().stage() == Stage::connected && m_rig->vpn().selectedServer() &&
                   m_rig->vpn().selectedServer()->id() == 9;
        },
        5000));
    // From a running connection to 7 the move to 9 costs one disconnect; from idle it costs none.
    QCOMPARE(m_rig->driver->count(u"disconnect"_s) - disconnectsBefore, connected ? 1 : 0);
}

void TestServerScreens::serversPageSearchAndProbeRows()
{
    // Server 5's probe gets no answer; the others are refused at once.
    SilentListener silent("127.0.0.2", m_rig->vpn().timing().probePort);
    if (!silent.ok())
        VELMORA_SKIP("cannot listen on 127.0.0.2 at the probes' port");
    m_rig->catalogue =
        list({catalogueServer(5, "Quiet", "Oslo", 5, false, "127.0.0.2"),
              catalogueServer(7, "Madrid 1", "Madrid"), catalogueServer(8, "Paris 1", "Paris")});
    QVERIFY(m_rig->signIn());
    QVERIFY(openWindow());
    openServersPage();
    QVERIFY(waitShown(u"winServerTile_5"_s));
    QVERIFY(item(u"winBestTile"_s));
    auto *model =
        qobject_cast<ServerListModel *>(WindowRig::findIn(m_rig->window, u"serversPageModel"_s));
    QVERIFY(model);
    // Every tile has a child of this same name, so the search starts at the given tile and not at
    // the window. The tile must exist when this is called.
    const auto ping = [&](const QString &tile) {
        return WindowRig::findIn(item(tile), u"winServerPing"_s)->property("text").toString();
    };
    // The refused probes are in, the silent one still runs.
    QVERIFY(QTest::qWaitFor([&] { return ping(u"winServerTile_7"_s).endsWith(u"ms"_s); }));
    QVERIFY(QTest::qWaitFor([&] { return ping(u"winServerTile_8"_s).endsWith(u"ms"_s); }));
    QCOMPARE(ping(u"winServerTile_5"_s), u"..."_s);
    // The delegates' addresses are kept to prove later that the probe result updated them in
    // place.
    QQuickItem *rowFive = item(u"winServerTile_5"_s);
    QQuickItem *rowSeven = item(u"winServerTile_7"_s);

    // Made only after servers 7 and 8 have their figures, so the one change counted below can come
    // from server 5 alone.
    QSignalSpy changes(model, &QAbstractItemModel::dataChanged);
    // It gives up at the probes' own limit (3 s).
    QVERIFY(QTest::qWaitFor([&] { return ping(u"winServerTile_5"_s) == u"?"_s; }, 20000));
    QCOMPARE(changes.count(), 1);
    // Server 5 comes first in the catalogue, so it is row 0; the best tile above it is not a row
    // of the model.
    QCOMPARE(changes.at(0).at(0).value<QModelIndex>().row(), 0);
    QCOMPARE(changes.at(0).at(1).value<QModelIndex>().row(), 0);
    const QColor pageRed(0xF4, 0x43, 0x36);
    QCOMPARE(WindowRig::findIn(rowFive, u"winServerPing"_s)->property("color").value<QColor>(),
             pageRed);
    // The same delegates: nothing was rebuilt.
    QCOMPARE(item(u"winServerTile_5"_s), rowFive);
    QCOMPARE(item(u"winServerTile_7"_s), rowSeven);

    // The search filters in any letter case and drops the best tile.
    QObject *search = WindowRig::findIn(m_rig->window, u"serversPageSearch"_s);
    // "PAR" has to match Paris and not Madrid. setProperty() returns false if the field has no
    // such property, so a renamed one fails here and not in a later wait.
    QVERIFY(search->setProperty("text", u"PAR"_s));
    QVERIFY(QTest::qWaitFor([&] { return !item(u"winServerTile_7"_s); }));
    QVERIFY(item(u"winServerTile_8"_s));
    QVERIFY(QTest::qWaitFor([&] { return !item(u"winBestTile"_s); }));
    // No match: an empty list, no message.
    QVERIFY(search->setProperty("text", u"zzz"_s));
    QVERIFY(QTest::qWaitFor([&] { return !item(u"winServerTile_8"_s); }));
    QVERIFY(item(u"serversPageList"_s)->isVisible());
    QVERIFY(search->setProperty("text", QString()));
    // Clearing the search brings the best tile back. Its delegate may be created again, so only
    // its presence is checked.
    QVERIFY(QTest::qWaitFor([&] { return item(u"winBestTile"_s) != nullptr; }));
}

void TestServerScreens::serversPageSpinnerWhileLoading()
{
    m_rig->catalogue = list({catalogueServer(7, "Madrid 1", "Madrid")});
    QVERIFY(m_rig->signIn());
    // A first complete load gives the controller servers to show, so the spinner below cannot be
    // explained by an empty catalogue.
    runTask(m_rig->vpn().loadServers());
    // The next load is held back: only the spinner shows, though servers exist.
    const auto hold = std::make_shared<bool>(true);
    // The handler stays in the backend until cleanup, longer than this function's locals, so it
    // keeps its own share of the flag. It reads both the flag and the catalogue at each request.
    m_rig->backend.setHandler("GET", u"/servers.php"_s, [this, hold](const RecordedRequest &) {
        const TestReply reply = TestReply::json(envelope(m_rig->catalogue));
        return *hold ? TestReply::held(reply) : reply;
    });
    QVERIFY(openWindow());
    openServersPage();
    QVERIFY(waitShown(u"serversPageSpinner"_s));
    QVERIFY(!item(u"serversPageList"_s)->isVisible());
    // Waits until the request has reached the backend and is being held. Releasing earlier would
    // find nothing to release.
    QTRY_COMPARE_WITH_TIMEOUT(m_rig->backend.heldAnswers(), 1, 10000);
    QVERIFY(m_rig->shown(u"serversPageSpinner"_s));
    // The list takes the catalogue in only in the frame after the one in which it arrived,
    // and counts as loading until then: the spinner stays, no empty-list text in between.
    auto *model =
        qobject_cast<ServerListModel *>(WindowRig::findIn(m_rig->window, u"serversPageModel"_s));
    QVERIFY(model);
    // Empty until the controller first reports that loading is over, then fixed at what the model
    // said at that moment. The optional keeps "not arrived yet" apart from "arrived and not
    // loading".
    std::optional<bool> loadingWhenArrived;
    int frames = 0;
    const QMetaObject::Connection arrived =
        connect(&m_rig->vpn(), &VpnProvider::changed, model, [&] {
            if (!loadingWhenArrived && !m_rig->vpn().isLoadingServers())
                loadingWhenArrived = model->loading();
        });
    // Frames are counted only from the catalogue's arrival on; those drawn while the answer was
    // held do not count.
    const QMetaObject::Connection counting =
        connect(m_rig->window, &QQuickWindow::frameSwapped, model, [&] {
            if (loadingWhenArrived)
                ++frames;
        });
    *hold = false;
    // The flag is cleared first, so the load started by the refresh button further down is
    // answered at once.
    m_rig->backend.releaseHeld();
    QVERIFY(QTest::qWaitFor([&] { return !m_rig->vpn().isLoadingServers(); }, 10000));
    // At the moment the controller had finished, the model still had to count as loading.
    QCOMPARE(loadingWhenArrived, std::optional<bool>(true));
    QVERIFY(QTest::qWaitFor([&] { return !model->loading(); }, 5000));
    // At least one frame must have been shown between the arrival and the model's taking it in,
    // which shows that the update was put off and not done in the same step.
    QVERIFY(frames >= 1);
    // Both lambdas refer to locals of this function, and the signals go on firing during the
    // refresh below, so they are cut off once their values have been checked.
    disconnect(arrived);
    disconnect(counting);
    QVERIFY(waitShown(u"serversPageList"_s));
    QVERIFY(!item(u"serversPageSpinner"_s)->isVisible());

    // The refresh button loads again.
    const int before = catalogueRequests();
    click(u"serversPageRefresh"_s);
    QVERIFY(QTest::qWaitFor([&] { return catalogueRequests() == before + 1; }, 5000));
    QVERIFY(QTest::qWaitFor([&] { return !m_rig->vpn().isLoadingServers(); }, 5000));
}

void TestServerScreens::lockedServerLeadsToPlans()
{
    // Server 7 is open to everyone, 9 is locked for the free account, and 10 is both locked and
    // full, to show which of the two states decides its look and its tap.
    m_rig->catalogue = list({catalogueServer(7, "Madrid 1", "Madrid"),
                             catalogueServer(9, "Premium 1", "Lisbon", 5, true),
                             catalogueServer(10, "Premium Full", "Rome", 100, true)});
    QVERIFY(m_rig->signIn());
    // The home page's language follows the settings: Spanish here, the notice stays Spanish
    // and only its Cancel follows.
    runTask(m_rig->settings().setLanguage(u"es"_s));
    QVERIFY(openWindow());
    openList();
    QVERIFY(waitShown(u"serverTile_9"_s));
    QVERIFY(WindowRig::findIn(item(u"serverTile_9"_s), u"padlock"_s)->property("visible").toBool());
    QVERIFY(WindowRig::findIn(item(u"serverTile_9"_s), u"premiumBadge"_s)
                ->property("visible")
                .toBool());
    QVERIFY(
        !WindowRig::findIn(item(u"serverTile_7"_s), u"padlock"_s)->property("visible").toBool());
    // A full premium server keeps its padlock, undimmed, and does nothing.
    QQuickItem *full = item(u"serverTile_10"_s);
    QVERIFY(WindowRig::findIn(full, u"padlock"_s)->property("visible").toBool());
    QCOMPARE(full->childItems().constFirst()->opacity(), 1.0);
    // A popup is not a QQuickItem, so item() would give null for it; it is found from the window
    // as a plain object.
    QObject *dialog = WindowRig::findIn(m_rig->window, u"premiumDialog"_s);
    QVERIFY(dialog);
    click(u"serverTile_10"_s);
    QVERIFY(!dialog->property("visible").toBool());

    click(u"serverTile_9"_s);
    // "opened" turns true only when the opening transition has ended, while "visible" is true from
    // its start. The buttons are clicked only after that, when they no longer move.
    QVERIFY(QTest::qWaitFor([&] { return dialog->property("opened").toBool(); }));
    QCOMPARE(WindowRig::findIn(dialog, u"premiumDialogTitle"_s)->property("text").toString(),
             u"Servidor Premium"_s);
    QCOMPARE(WindowRig::findIn(dialog, u"premiumDialogBody"_s)->property("text").toString(),
             u"Este servidor es exclusivo para suscriptores Premium.\n"
             u"Actualiza tu plan para acceder a servidores más rápidos y exclusivos."_s);
    QCOMPARE(WindowRig::findIn(dialog, u"premiumDialogCancel"_s)->property("text").toString(),
             u"Cancelar"_s);
    QCOMPARE(topScreen(), u"serverListScreen"_s);

    // Cancel: the list stays, nothing returned.
    click(u"premiumDialogCancel"_s);
    QVERIFY(QTest::qWaitFor([&] { return !dialog->property("visible").toBool(); }));
    QCOMPARE(m_rig->window->property("finishedCount").toInt(), 0);

    click(u"serverTile_9"_s);
    QVERIFY(QTest::qWaitFor([&] { return dialog->property("opened").toBool(); }));
    click(u"premiumDialogPlans"_s);
    // The plans screen is pushed on top of the list, which stays in the stack; closing it must
    // uncover the same list without reporting a result.
    QVERIFY(QTest::qWaitFor([&] { return topScreen() == u"paywallScreen"_s; }));
    QVERIFY(QTest::qWaitFor([&] { return !dialog->property("visible").toBool(); }));
    click(u"paywallClose"_s);
    QVERIFY(QTest::qWaitFor([&] { return topScreen() == u"serverListScreen"_s; }));
    QCOMPARE(m_rig->window->property("finishedCount").toInt(), 0);
}

void TestServerScreens::listReturns_data()
{
    QTest::addColumn<bool>("premiumAccount");
    QTest::addColumn<QString>("tap");
    QTest::addColumn<qint64>("result"); // 0: undefined
    QTest::newRow("premium account, premium server") << true << u"serverTile_9"_s << qint64(9);
    QTest::newRow("free account, plain server") << false << u"serverTile_7"_s << qint64(7);
    // The best tile hands back server 9 to a free account without the notice that tapping that
    // server's own tile brings up.
    QTest::newRow("free account, best tile gives a premium server")
        << false << u"bestServerTile"_s << qint64(9);
    QTest::newRow("back arrow") << false << u"serverListBack"_s << qint64(0);
}

void TestServerScreens::listReturns()
{
    QFETCH(bool, premiumAccount);
    QFETCH(QString, tap);
    QFETCH(qint64, result);
    // Server 9 is the only one not full that can be measured: it is the best server.
    m_rig->catalogue = list({catalogueServer(7, "Madrid 1", "Madrid", 5, false, "x"),
                             catalogueServer(8, "Paris 1", "Paris", 100),
                             catalogueServer(9, "Premium 1", "Lisbon", 5, true)});
    QVERIFY(m_rig->signIn(u"ana@example.com"_s, u"Ana"_s, premiumAccount));
    QVERIFY(openWindow());
    openList();
    QVERIFY(waitShown(u"serverTile_9"_s));
    QCOMPARE(WindowRig::findIn(item(u"serverTile_9"_s), u"padlock"_s)->property("visible").toBool(),
             !premiumAccount);
    // Until server 9 has been measured the best tile may name another server, so the tap waits for
    // both the subtitle and the latency. Tapping earlier could return 7 in the best tile's case.
    QVERIFY(QTest::qWaitFor(
        [&] {
            return text(u"bestServerSubtitle"_s) == u"Premium 1 · Lisbon"_s &&
                   item(u"bestServerPing"_s)->isVisible();
        },
        5000));

    click(tap);
    QVERIFY(QTest::qWaitFor([&] { return topScreen() != u"serverListScreen"_s; }));
    // Each way out of the screen, the back arrow included, reports exactly once.
    QCOMPARE(m_rig->window->property("finishedCount").toInt(), 1);
    const QVariant returned = m_rig->window->property("lastResult");
    if (result == 0) {
        // An undefined value from QML can arrive as an invalid or as a null variant, and both
        // count as no choice.
        QVERIFY(!returned.isValid() || returned.isNull());
    } else {
        QVERIFY(returned.canConvert<VpnServer>());
        QCOMPARE(returned.value<VpnServer>().id(), result);
    }
    // The screen never connects by itself.
    QCOMPARE(m_rig->vpn().stage(), Stage::idle);
}

void TestServerScreens::listSearchAndEmptyStates()
{
    m_rig->catalogue = "[]";
    QVERIFY(m_rig->signIn());
    QVERIFY(openWindow());
    // Counted after the window is open, so the single extra request checked below is the one made
    // by the list screen when it opens.
    const int before = catalogueRequests();
    openList();
    QVERIFY(waitShown(u"serverListEmpty"_s));
    QCOMPARE(catalogueRequests(), before + 1);
    QCOMPARE(text(u"serverListEmptyMessage"_s), u"No servers available."_s);

    // Retry loads again; now there is a catalogue.
    m_rig->catalogue = list(
        {catalogueServer(7, "Madrid 1", "Madrid"), catalogueServer(8, "Paris 1", "Paris", 85)});
    // The new catalogue is in place before the click, so the answer to this retry already holds
    // the two servers.
    click(u"serverListEmptyRetry"_s);
    QVERIFY(waitShown(u"serverTile_8"_s));
    QVERIFY(!item(u"serverListEmpty"_s)->isVisible());
    // 85 users: "Full" in red and still tappable.
    QCOMPARE(
        WindowRig::findIn(item(u"serverTile_8"_s), u"serverLoad"_s)->property("text").toString(),
        u"Full"_s);

    QObject *search = WindowRig::findIn(m_rig->window, u"serverListSearch"_s);
    QVERIFY(search->setProperty("text", u"nowhere"_s));
    QVERIFY(waitShown(u"serverListNoMatch"_s));
    QCOMPARE(text(u"serverListNoMatch"_s), u"No servers match"_s);
    // Here the list gives way to a message when nothing matches, whereas the servers page keeps
    // its empty list visible.
    QVERIFY(!item(u"serverListList"_s)->isVisible());
    QVERIFY(search->setProperty("text", QString()));
    QVERIFY(waitShown(u"bestServerTile"_s));
    QVERIFY(!item(u"serverListNoMatch"_s)->isVisible());

    // A failing backend with servers listed: they stay, no message.
    m_rig->backend.setReply("GET", u"/servers.php"_s, TestReply::json("{}", 503));
    click(u"serverListRefresh"_s);
    QVERIFY(waitShown(u"serverListSpinner"_s));
    QVERIFY(QTest::qWaitFor([&] { return !m_rig->vpn().isLoadingServers(); }, 5000));
    // Checked after loading has ended, so the tile is there because the old catalogue was kept and
    // not because the failure had yet to arrive.
    QVERIFY(waitShown(u"serverTile_7"_s));
    QVERIFY(!item(u"serverListEmpty"_s)->isVisible());
}

// These tests open real windows and send mouse clicks, so they need the full GUI application, not
// the one without a GUI.
QTEST_MAIN(TestServerScreens)
#include "tst_server_screens.moc"
