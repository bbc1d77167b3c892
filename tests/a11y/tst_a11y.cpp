#include "support/window_rig.h"

#include <QAccessible>
#include <QPointer>
#include <QQmlComponent>
#include <QQmlEngine>
#include <QQuickWindow>
#include <QQmlContext>
#include <QQmlExpression>
#include <QRegularExpression>
#include <QSet>
#include <QtGui/private/qguiapplication_p.h>
#include <QtQml/QQmlExtensionPlugin>
#include <algorithm>
#include <qpa/qplatformaccessibility.h>
#include <qpa/qplatformintegration.h>

Q_IMPORT_QML_PLUGIN(VelmoraPlugin)

using namespace Qt::StringLiterals;

namespace {

// A free server and a premium one.
QByteArray catalogue()
{
    QByteArray premium = serverJson(6);
    premium.replace(R"("is_premium":false)", R"("is_premium":true)");
    return "[" + serverJson(5) + "," + premium + "]";
}

bool inside(const QQuickItem *item, const QQuickItem *ancestor)
{
    for (; item; item = item->parentItem())
        if (item == ancestor)
            return true;
    return false;
}

// Something a user presses or types into.
bool interactive(QQuickItem *item)
{
    return item->isVisible() && item->isEnabled() &&
           (item->inherits("QQuickMouseArea") || item->inherits("QQuickAbstractButton") ||
            item->inherits("QQuickTextInput"));
}

QList<QQuickItem *> interactiveUnder(QQuickItem *root)
{
    QList<QQuickItem *> out;
    QList<QQuickItem *> queue{root};
    while (!queue.isEmpty()) {
        QQuickItem *next = queue.takeFirst();
        if (!next->isVisible())
            continue;
        if (interactive(next))
            out << next;
        queue << next->childItems();
    }
    return out;
}

// Where an item sits with every scrolling view under it scrolled back to its start, so that
// the order does not depend on what Tab scrolled into view.
QRectF unscrolled(QQuickItem *item)
{
    QRectF rect = item->mapRectToScene(QRectF(0, 0, item->width(), item->height()));
    for (QQuickItem *up = item->parentItem(); up; up = up->parentItem())
        if (up->inherits("QQuickFlickable"))
            rect.translate(up->property("contentX").toReal() - up->property("originX").toReal(),
                           up->property("contentY").toReal() - up->property("originY").toReal());
    return rect;
}

// The items Tab visits, from the focus there is now round to where it came back.
QList<QQuickItem *> tabChain(QQuickWindow *window)
{
    QList<QQuickItem *> chain;
    for (int i = 0; i < 120; ++i) {
        QTest::keyClick(window, Qt::Key_Tab);
        QQuickItem *focus = window->activeFocusItem();
        if (!focus || (!chain.isEmpty() && focus == chain.constFirst()))
            return chain;
        chain << focus;
        if (chain.count(focus) > 1)
            return chain;
    }
    return chain;
}

QString describe(QQuickItem *item)
{
    QAccessibleInterface *iface = QAccessible::queryAccessibleInterface(item);
    return u"%1 \"%2\" (%3)"_s.arg(QString::fromLatin1(item->metaObject()->className()),
                                   iface ? iface->text(QAccessible::Name) : u"-"_s,
                                   item->objectName());
}

// The first item under `root` (itself included) that Tab stops at.
QQuickItem *tabStop(QQuickItem *root)
{
    QList<QQuickItem *> queue{root};
    while (!queue.isEmpty()) {
        QQuickItem *next = queue.takeFirst();
        if (next->activeFocusOnTab())
            return next;
        queue << next->childItems();
    }
    return nullptr;
}

struct Event {
    QObject *object;
    QAccessible::Event type;
    QString name;
};
QList<Event> events;

void recordEvent(QAccessibleEvent *event)
{
    QString name;
    if (event->type() == QAccessible::NameChanged)
        if (QAccessibleInterface *iface = event->accessibleInterface())
            name = iface->text(QAccessible::Name);
    events.append({event->object(), event->type(), name});
}

} // namespace

class TestA11y final : public QObject {
    Q_OBJECT

private:
    // Brings `where` on screen; gives the root the Tab chain must stay in (a dialog's own
    // item while one is open) and the sidebar when the main window shell shows.
    bool reach(WindowRig &rig, const QString &where, QQuickItem **scope, QQuickItem **sidebar,
               QObject **popup = nullptr);
    void push(WindowRig &rig, const QString &file);
    void press(WindowRig &rig, QQuickItem *target, Qt::Key key);

private slots:
    void initTestCase()
    {
        WindowRig::prepareProcess();
        // What a screen reader's arrival does: the platform's accessibility turns on before any
        // window exists, so controls take their roles as they are made and changes are sent.
        // QAccessible::setActive() alone only tells the objects that exist already and leaves
        // QAccessible::isActive() false, which drops every event.
        QPlatformAccessibility *platform =
            QGuiApplicationPrivate::platformIntegration()->accessibility();
        QVERIFY(platform);
        QAccessible::installUpdateHandler(recordEvent);
        platform->setActive(true);
        QVERIFY(QAccessible::isActive());
    }

    void tabChainCoversEveryControl_data();
    void tabChainCoversEveryControl();
    void enterAndSpaceAct();
    void enterKeyClicksOnce();
    void ringOnlyForTheKeyboard();
    void changingTextsAreAnnounced();
};

void TestA11y::push(WindowRig &rig, const QString &file)
{
    QObject *pages = rig.find(u"pages"_s);
    QVERIFY(pages);
    QQmlExpression push(qmlContext(pages), pages, u"push(\"qrc:/Velmora/%1\")"_s.arg(file));
    push.evaluate();
    QVERIFY2(!push.hasError(), qPrintable(push.error().toString()));
    QTRY_VERIFY_WITH_TIMEOUT(!pages->property("busy").toBool(), 30000);
}

// A key pressed while `target` (or the first Tab stop under it) has the keyboard focus.
void TestA11y::press(WindowRig &rig, QQuickItem *target, Qt::Key key)
{
    QVERIFY(target);
    QQuickItem *stop = tabStop(target);
    QVERIFY2(stop, qPrintable(target->objectName()));
    stop->forceActiveFocus(Qt::TabFocusReason);
    QTRY_COMPARE_WITH_TIMEOUT(rig.window->activeFocusItem(), stop, 30000);
    QTest::keyClick(rig.window, key);
}

bool TestA11y::reach(WindowRig &rig, const QString &where, QQuickItem **scope, QQuickItem **sidebar,
                     QObject **popupOut)
{
    rig.catalogue = catalogue();
    if (!rig.load())
        return false;
    if (!QTest::qWaitFor([&] { return rig.app->gatePage() == VelmoraApp::GatePage::SignIn; },
                         30000))
        return false;
    *scope = rig.window->contentItem();
    *sidebar = nullptr;
    const auto dialog = [&](const QString &name) {
        QObject *popup = rig.find(name);
        if (!popup || !QTest::qWaitFor([&] { return popup->property("opened").toBool(); }, 30000))
            return false;
        auto *content = popup->property("contentItem").value<QQuickItem *>();
        while (content && !content->inherits("QQuickPopupItem"))
            content = content->parentItem();
        *scope = content;
        if (popupOut)
            *popupOut = popup;
        return content != nullptr;
    };

    if (where == u"sign-in"_s)
        return true;
    if (where == u"forgot password"_s) {
        press(rig, rig.item(u"forgotPasswordButton"_s), Qt::Key_Return);
        return dialog(u"forgotPasswordDialog"_s);
    }
    if (where == u"register"_s) {
        rig.click(u"signUpLink"_s);
        return QTest::qWaitFor([&] { return rig.topScreen() == u"registerScreen"_s; }, 30000) &&
               QTest::qWaitFor([&] { return !rig.find(u"pages"_s)->property("busy").toBool(); },
                               30000);
    }
    if (where == u"paywall"_s) {
        push(rig, u"PaywallScreen.qml"_s);
        return !QTest::currentTestFailed();
    }

    if (!rig.signIn())
        return false;
    if (!QTest::qWaitFor([&] { return rig.find(u"shellState"_s) != nullptr; }, 30000))
        return false;
    *sidebar = rig.item(u"navVpn"_s)->parentItem()->parentItem();
    QObject *shell = rig.find(u"shellState"_s);
    const auto section = [&](int number, const QString &page) {
        shell->setProperty("section", number);
        return QTest::qWaitFor([&] { return rig.page() == page; }, 30000);
    };
    if (where == u"vpn"_s)
        return section(0, u"windowsVpnPage"_s);
    if (where == u"servers"_s)
        return section(1, u"windowsServersPage"_s) &&
               QTest::qWaitFor([&] { return rig.find(u"winServerTile_6"_s) != nullptr; }, 30000) &&
               QTest::qWaitFor([&] { return WindowRig::settled(rig.vpn()); }, 30000);
    if (where == u"account"_s)
        return section(3, u"windowsAccountPage"_s);
    if (where.startsWith(u"settings"_s) || where.endsWith(u"picker"_s)) {
        if (!section(2, u"windowsSettingsPage"_s))
            return false;
        if (where == u"language picker"_s) {
            press(rig, rig.item(u"languageRow"_s), Qt::Key_Return);
            return dialog(u"languageDialog"_s);
        }
        if (where == u"dns picker"_s) {
            press(rig, rig.item(u"dnsRow"_s), Qt::Key_Space);
            return dialog(u"dnsDialog"_s);
        }
        if (where == u"auto-connect server picker"_s) {
            // The switch shows the row; the row opens the picker.
            press(rig, rig.item(u"autoConnectSwitch"_s), Qt::Key_Space);
            if (!QTest::qWaitFor([&] { return rig.shown(u"autoConnectServerRow"_s); }, 30000))
                return false;
            press(rig, rig.item(u"autoConnectServerRow"_s), Qt::Key_Enter);
            return dialog(u"autoConnectServerDialog"_s) &&
                   QTest::qWaitFor([&] { return rig.find(u"autoConnectServer_6"_s); }, 30000);
        }
        return true;
    }
    // The server list, over the VPN page: the connect button with no server chosen opens it.
    if (!section(0, u"windowsVpnPage"_s))
        return false;
    press(rig, rig.item(u"connectButton"_s), Qt::Key_Space);
    if (!QTest::qWaitFor([&] { return rig.topScreen() == u"serverListScreen"_s; }, 30000) ||
        !QTest::qWaitFor([&] { return !rig.find(u"pages"_s)->property("busy").toBool(); }, 30000) ||
        !QTest::qWaitFor([&] { return rig.find(u"serverTile_6"_s) != nullptr; }, 30000) ||
        !QTest::qWaitFor([&] { return WindowRig::settled(rig.vpn()); }, 30000))
        return false;
    if (where == u"server list"_s)
        return true;
    // A premium server for a free account: the premium notice.
    press(rig, rig.item(u"serverTile_6"_s), Qt::Key_Return);
    return dialog(u"premiumDialog"_s);
}

void TestA11y::tabChainCoversEveryControl_data()
{
    QTest::addColumn<QString>("where");
    QTest::addColumn<QString>("language");
    // Names that must be among those read out: the page's own, in its language.
    QTest::addColumn<QStringList>("names");
    const auto row = [](const char *where, const QStringList &en, const QStringList &es) {
        QTest::addRow("%s, English", where) << QString::fromLatin1(where) << u"en"_s << en;
        QTest::addRow("%s, Spanish", where) << QString::fromLatin1(where) << u"es"_s << es;
    };
    row("sign-in", {u"Email"_s, u"Show password"_s, u"Sign In"_s, u"Sign Up"_s},
        {u"Email"_s, u"Mostrar contraseña"_s, u"Iniciar sesión"_s, u"Crear cuenta"_s});
    row("forgot password", {u"Email"_s, u"Cancel"_s}, {u"Email"_s, u"Cancelar"_s});
    row("register", {u"Back"_s, u"Full Name"_s, u"Create Account"_s, u"Sign In"_s},
        {u"Atrás"_s, u"Nombre completo"_s, u"Crear cuenta"_s, u"Iniciar sesión"_s});
    row("paywall", {u"Close"_s, u"Subscribe on the web"_s},
        {u"Cerrar"_s, u"Suscribirse en la web"_s});
    row("vpn", {u"VPN"_s, u"Select Server"_s, u"TAP TO CONNECT"_s},
        {u"VPN"_s, u"Seleccionar servidor"_s, u"TOCA PARA CONECTAR"_s});
    row("servers", {u"Refresh"_s, u"Search country or city..."_s},
        {u"Actualizar"_s, u"Buscar país o ciudad..."_s});
    row("account", {u"Account"_s, u"Sign Out"_s, u"Go Premium"_s},
        {u"Cuenta"_s, u"Cerrar sesión"_s, u"Hacerse Premium"_s});
    row("settings", {u"Auto-connect on launch"_s, u"Auto-reconnect"_s, u"Download for Android"_s},
        {u"Auto-conectar al iniciar"_s, u"Auto-reconectar"_s, u"Descargar para Android"_s});
    row("language picker", {u"English"_s, u"Spanish"_s}, {u"Inglés"_s, u"Español"_s});
    row("dns picker", {u"Cancel"_s, u"Apply"_s}, {u"Cancelar"_s, u"Aplicar"_s});
    row("auto-connect server picker", {u"Server 5, Madrid"_s, u"Cancel"_s},
        {u"Server 5, Madrid"_s, u"Cancelar"_s});
    row("server list", {u"Back"_s, u"Refresh"_s}, {u"Atrás"_s, u"Actualizar"_s});
    row("premium notice", {u"Cancel"_s}, {u"Cancelar"_s});
}

// Tab visits every control of the page (or open dialog) once, in reading order, and goes round;
// each one has a role and a name in the interface language.
void TestA11y::tabChainCoversEveryControl()
{
    QFETCH(QString, where);
    QFETCH(QString, language);
    QFETCH(QStringList, names);
    WindowRig rig;
    runTask(rig.settings().setLanguage(language));
    QQuickItem *scope = nullptr;
    QQuickItem *sidebar = nullptr;
    QObject *popup = nullptr;
    QVERIFY(reach(rig, where, &scope, &sidebar, &popup));
    QVERIFY(scope);
    const bool dialog = scope != rig.window->contentItem();
    if (!dialog)
        rig.window->contentItem()->forceActiveFocus();

    // The dialog's own item takes the focus as it opens and is one stop of its ring.
    QList<QQuickItem *> chain = tabChain(rig.window);
    chain.removeAll(scope);
    QVERIFY(!chain.isEmpty());
    QStringList seen;
    for (QQuickItem *item : chain)
        seen << describe(item);
    const QString all = seen.join(u"\n"_s);
    QCOMPARE(QSet<QQuickItem *>(chain.begin(), chain.end()).size(), chain.size());
    for (QQuickItem *item : chain)
        QVERIFY2(inside(item, scope), qPrintable(u"left the dialog: "_s + describe(item)));

    // Every control is in the chain (itself or the item that carries it), and every stop is a
    // control.
    QSet<QQuickItem *> used;
    for (QQuickItem *control : interactiveUnder(scope)) {
        QQuickItem *owner = control;
        while (owner && !chain.contains(owner))
            owner = owner->parentItem();
        QVERIFY2(owner, qPrintable(u"not reached by Tab: "_s + describe(control) + u"\n"_s + all));
        used.insert(owner);
    }
    for (QQuickItem *item : chain)
        QVERIFY2(used.contains(item), qPrintable(u"not a control: "_s + describe(item)));

    // Reading order: the sidebar first, then top to bottom, left to right within a row. The
    // chain is a ring; it is read from its first item in that order.
    const auto before = [sidebar](QQuickItem *a, QQuickItem *b) {
        const bool aSide = sidebar && inside(a, sidebar);
        const bool bSide = sidebar && inside(b, sidebar);
        if (aSide != bSide)
            return aSide;
        const QRectF ra = unscrolled(a);
        const QRectF rb = unscrolled(b);
        if (ra.center().y() < rb.top())
            return true;
        if (rb.center().y() < ra.top())
            return false;
        return ra.center().x() < rb.center().x();
    };
    QList<QQuickItem *> ring = chain;
    const auto first = std::min_element(ring.begin(), ring.end(), before);
    std::rotate(ring.begin(), first, ring.end());
    for (qsizetype i = 0; i < ring.size(); ++i)
        for (qsizetype j = i + 1; j < ring.size(); ++j)
            QVERIFY2(!before(ring.at(j), ring.at(i)),
                     qPrintable(u"out of order: "_s + describe(ring.at(j)) + u" before "_s +
                                describe(ring.at(i)) + u"\n"_s + all));

    QStringList spoken;
    for (QQuickItem *item : chain) {
        QAccessibleInterface *iface = QAccessible::queryAccessibleInterface(item);
        QVERIFY2(iface, qPrintable(describe(item)));
        QVERIFY2(iface->role() != QAccessible::NoRole && iface->role() != QAccessible::Client,
                 qPrintable(describe(item)));
        // Qt 6.4 gives no reader the name (nor the description) of a field that hides what is
        // typed: a password field can only be an editable text that says it is one.
        if (iface->state().passwordEdit) {
            QCOMPARE(iface->role(), QAccessible::EditableText);
            continue;
        }
        const QString name = iface->text(QAccessible::Name);
        QVERIFY2(!name.trimmed().isEmpty(), qPrintable(u"no name: "_s + describe(item)));
        spoken << name;
    }
    for (const QString &name : names)
        QVERIFY2(spoken.contains(name), qPrintable(name + u" not among:\n"_s + all));

    if (dialog) {
        // Some dialogs are made for one showing and go when closed.
        const QPointer<QObject> shown = popup;
        QVERIFY(shown);
        QTest::keyClick(rig.window, Qt::Key_Escape);
        QTRY_VERIFY_WITH_TIMEOUT(!shown || !shown->property("visible").toBool(), 30000);
    }
}

// Enter and Space do what a click does.
void TestA11y::enterAndSpaceAct()
{
    WindowRig rig;
    QQuickItem *scope = nullptr;
    QQuickItem *sidebar = nullptr;
    // The connect button opens the server list; a server tile there connects.
    QVERIFY(reach(rig, u"server list"_s, &scope, &sidebar));
    // Each connect's tunnel comes up at the first poll.
    const auto tunnelComesUp = [&rig] {
        rig.driver->stateScript = {TunnelDriver::State::connected};
        rig.driver->state = TunnelDriver::State::connected;
    };
    tunnelComesUp();
    press(rig, rig.item(u"serverTile_5"_s), Qt::Key_Enter);
    QTRY_COMPARE_WITH_TIMEOUT(rig.topScreen(), u"authGate"_s, 30000);
    QTRY_COMPARE_WITH_TIMEOUT(rig.vpn().stage(), Stage::connected, 30000);

    // The connect button again: now it disconnects.
    press(rig, rig.item(u"connectButton"_s), Qt::Key_Return);
    QTRY_COMPARE_WITH_TIMEOUT(rig.vpn().stage(), Stage::idle, 30000);

    // A sidebar entry and a tile of the servers page.
    press(rig, rig.item(u"navServers"_s), Qt::Key_Space);
    QTRY_COMPARE_WITH_TIMEOUT(rig.page(), u"windowsServersPage"_s, 30000);
    QTRY_VERIFY_WITH_TIMEOUT(rig.find(u"winServerTile_5"_s), 30000);
    QTRY_VERIFY_WITH_TIMEOUT(WindowRig::settled(rig.vpn()), 30000);
    tunnelComesUp();
    press(rig, rig.item(u"winServerTile_5"_s), Qt::Key_Space);
    QTRY_COMPARE_WITH_TIMEOUT(rig.page(), u"windowsVpnPage"_s, 30000);
    QTRY_COMPARE_WITH_TIMEOUT(rig.vpn().stage(), Stage::connected, 30000);

    // The language picker: Space on a row chooses it, the whole interface follows.
    press(rig, rig.item(u"navSettings"_s), Qt::Key_Return);
    QTRY_COMPARE_WITH_TIMEOUT(rig.page(), u"windowsSettingsPage"_s, 30000);
    press(rig, rig.item(u"languageRow"_s), Qt::Key_Space);
    QObject *picker = rig.find(u"languageDialog"_s);
    QVERIFY(picker);
    QTRY_VERIFY_WITH_TIMEOUT(picker->property("opened").toBool(), 30000);
    press(rig, rig.item(u"languageOption_es"_s), Qt::Key_Enter);
    QTRY_COMPARE_WITH_TIMEOUT(rig.settings().language(), u"es"_s, 30000);
    QTRY_VERIFY_WITH_TIMEOUT(!picker->property("visible").toBool(), 30000);
    QCOMPARE(QAccessible::queryAccessibleInterface(tabStop(rig.item(u"navAccount"_s)))
                 ->text(QAccessible::Name),
             u"Cuenta"_s);
    // And back with the disconnect, so that teardown finds the controller idle.
    press(rig, rig.item(u"navVpn"_s), Qt::Key_Enter);
    QTRY_COMPARE_WITH_TIMEOUT(rig.page(), u"windowsVpnPage"_s, 30000);
    press(rig, rig.item(u"connectButton"_s), Qt::Key_Space);
    QTRY_COMPARE_WITH_TIMEOUT(rig.vpn().stage(), Stage::idle, 30000);
}

// EnterKey.clicks: Return and Enter click the control once per press, a key held down does
// not click again, and the press goes no further (a handler above it never sees it).
void TestA11y::enterKeyClicksOnce()
{
    QQmlEngine engine;
    QQmlComponent component(&engine);
    component.setData(R"(
import QtQuick
import QtQuick.Controls
import Velmora

Window {
    id: root
    width: 200
    height: 100
    visible: true
    property int clicks: 0
    property int seenAbove: 0

    Item {
        anchors.fill: parent
        Keys.onPressed: root.seenAbove++

        Button {
            objectName: "button"
            focus: true
            EnterKey.clicks: true
            onClicked: root.clicks++
        }
    }
}
)",
                      QUrl(u"qrc:/a11y-test/EnterKey.qml"_s));
    std::unique_ptr<QQuickWindow> window(qobject_cast<QQuickWindow *>(component.create()));
    QVERIFY2(window, qPrintable(component.errorString()));
    QVERIFY(QTest::qWaitForWindowExposed(window.get()));
    auto *button = window->findChild<QQuickItem *>(u"button"_s);
    QVERIFY(button);
    button->forceActiveFocus(Qt::TabFocusReason);
    QTRY_VERIFY(button->hasActiveFocus());

    QTest::keyClick(window.get(), Qt::Key_Return);
    QTest::keyClick(window.get(), Qt::Key_Enter);
    QCOMPARE(window->property("clicks").toInt(), 2);
    // Held down: the repeated presses do nothing.
    QKeyEvent repeat(QEvent::KeyPress, Qt::Key_Return, Qt::NoModifier, QString(), true);
    QCoreApplication::sendEvent(window.get(), &repeat);
    QCOMPARE(window->property("clicks").toInt(), 2);
    QCOMPARE(window->property("seenAbove").toInt(), 0);
    // Other keys go on as before.
    QTest::keyClick(window.get(), Qt::Key_A);
    QCOMPARE(window->property("seenAbove").toInt(), 1);
}

// The focus ring shows where the keyboard is, and only there: focus that Tab brought shows
// it, focus that came any other way (a click, a dialog closing) does not.
void TestA11y::ringOnlyForTheKeyboard()
{
    WindowRig rig;
    QQuickItem *scope = nullptr;
    QQuickItem *sidebar = nullptr;
    QVERIFY(reach(rig, u"vpn"_s, &scope, &sidebar));
    const auto ringOf = [](QQuickItem *stop) -> QQuickItem * {
        for (QQuickItem *child : stop->childItems())
            if (QString::fromLatin1(child->metaObject()->className()).startsWith(u"FocusRing"_s))
                return child;
        return nullptr;
    };
    // A ring is made only when one is shown; none made counts as none shown.
    const auto ringShown = [&ringOf](QQuickItem *stop) {
        QQuickItem *ring = ringOf(stop);
        return ring && ring->isVisible();
    };
    const QStringList names{u"navServers"_s, u"connectButton"_s, u"serverCard"_s};
    for (const QString &name : names) {
        QQuickItem *stop = tabStop(rig.item(name));
        QVERIFY2(stop, qPrintable(name));
        stop->forceActiveFocus(Qt::MouseFocusReason);
        QTRY_VERIFY_WITH_TIMEOUT(stop->hasActiveFocus(), 30000);
        QVERIFY2(!ringShown(stop), qPrintable(name));
        // Away first: focus an item already has does not change its reason.
        tabStop(rig.item(u"navAccount"_s))->forceActiveFocus(Qt::OtherFocusReason);
        QTRY_VERIFY_WITH_TIMEOUT(!stop->hasActiveFocus(), 30000);
        stop->forceActiveFocus(Qt::TabFocusReason);
        QTRY_VERIFY2_WITH_TIMEOUT(ringShown(stop), qPrintable(name), 30000);
        // Just outside the control, all the way round.
        const QQuickItem *ring = ringOf(stop);
        const QRectF around = stop->mapRectToScene(QRectF(0, 0, stop->width(), stop->height()));
        const QRectF drawn = ring->mapRectToScene(QRectF(0, 0, ring->width(), ring->height()));
        QVERIFY2(drawn.contains(around) && drawn != around, qPrintable(name));
    }
    // A real click moves no focus and lights no ring.
    QQuickItem *nav = tabStop(rig.item(u"navAccount"_s));
    rig.click(nav);
    QTRY_COMPARE_WITH_TIMEOUT(rig.page(), u"windowsAccountPage"_s, 30000);
    QVERIFY(!nav->hasActiveFocus());
    QVERIFY(!ringShown(nav));
}

// Texts that change by themselves tell a screen reader: the stage badge and the error banner
// send a name change carrying the new text.
void TestA11y::changingTextsAreAnnounced()
{
    WindowRig rig;
    QQuickItem *scope = nullptr;
    QQuickItem *sidebar = nullptr;
    QVERIFY(reach(rig, u"vpn"_s, &scope, &sidebar));
    QQuickItem *badge = rig.item(u"vpnStatusBadge"_s);
    QVERIFY(badge);
    const auto announced = [&](QObject *object, const QString &name) {
        return std::any_of(events.cbegin(), events.cend(), [&](const Event &event) {
            return event.object == object && event.type == QAccessible::NameChanged &&
                   event.name == name;
        });
    };

    events.clear();
    QVERIFY(rig.connectUp(5));
    QTRY_VERIFY_WITH_TIMEOUT(announced(badge, u"CONNECTED"_s), 30000);

    // A connect the service refuses: the banner comes with the controller's message.
    rig.backend.setHandler("GET", u"/servers.php"_s, [&](const RecordedRequest &request) {
        if (request.query.isEmpty())
            return TestReply::json(envelope(rig.catalogue));
        return TestReply::json(R"({"success":false,"message":"No room on this server"})", 503);
    });
    events.clear();
    runTask(rig.vpn().connectToServer(server(6), &rig.settings()));
    QTRY_VERIFY_WITH_TIMEOUT(!rig.vpn().errorMessage().isEmpty(), 30000);
    QQuickItem *banner = rig.item(u"errorBanner"_s);
    QVERIFY(banner);
    QTRY_VERIFY_WITH_TIMEOUT(banner->isVisible(), 30000);
    QTRY_VERIFY_WITH_TIMEOUT(announced(banner, rig.vpn().errorMessage()), 30000);
    QVERIFY(announced(badge, rig.item(u"vpnStatusBadgeText"_s)->property("text").toString()));

    // Its close cross, by keyboard.
    press(rig, rig.item(u"errorBannerClose"_s), Qt::Key_Return);
    QTRY_VERIFY_WITH_TIMEOUT(rig.vpn().errorMessage().isEmpty(), 30000);
}

QTEST_MAIN(TestA11y)
#include "tst_a11y.moc"
