#include "presentation/theme.h"
#include "support/window_rig.h"
#include "theme.h"

#include <QDirIterator>
#include <QFile>
#include <QFont>
#include <QFontMetrics>
#include <QPointer>
#include <QQmlContext>
#include <QQmlExpression>
#include <QRegularExpression>
#include <QSet>
#include <QtQml/QQmlExtensionPlugin>

Q_IMPORT_QML_PLUGIN(VelmoraPlugin)

using namespace Qt::StringLiterals;

namespace {

// What counts as a colour written into a screen or a painter instead of taken from the theme.
QStringList colourLiterals(const QString &source)
{
    static const QList<QRegularExpression> patterns = {
        QRegularExpression(uR"("#[0-9A-Fa-f]{3,8}")"_s),
        // rgba() and friends with a number where the theme's colour belongs.
        QRegularExpression(uR"(Qt\.(rgba|rgb|hsla|hsva|hsl|hsv)\(\s*[-+.0-9])"_s),
        QRegularExpression(uR"(Qt::(white|black|red|green|blue|cyan|magenta|yellow|gray|grey|)"
                           uR"(darkGray|lightGray|transparent)\b)"_s),
        // A colour made from numbers, also as a named variable: QColor red(0xFF, 0, 0).
        QRegularExpression(
            uR"(QColor(\s+\w+)?\s*[({]\s*(\d|0x|")|QColor::fromRgb\w*\(\s*(\d|0x))"_s),
        QRegularExpression(uR"(\bqRgba?\(\s*\d)"_s),
    };
    // Named colours ("white", "gold", ...) as QML string literals.
    static const QRegularExpression quoted(u"\"([A-Za-z]+)\""_s);
    static const QSet<QString> names = [] {
        QSet<QString> all;
        for (const QString &name : QColor::colorNames())
            all.insert(name.toLower());
        return all;
    }();

    QStringList found;
    const QStringList lines = source.split(u'\n');
    for (qsizetype i = 0; i < lines.size(); ++i) {
        const QString line = lines.at(i).trimmed();
        if (line.startsWith(u"//"_s))
            continue;
        bool hit = false;
        for (const QRegularExpression &pattern : patterns)
            hit = hit || pattern.match(line).hasMatch();
        for (auto it = quoted.globalMatch(line); !hit && it.hasNext();)
            hit = names.contains(it.next().captured(1).toLower());
        if (hit)
            found << u"%1: %2"_s.arg(i + 1).arg(line);
    }
    return found;
}

// Every item and object under `root` (items by their visual children, objects by their
// QObject children, so that closed dialogs are seen too), each once.
QList<QObject *> everything(QObject *root)
{
    QList<QObject *> out;
    QSet<QObject *> seen;
    QList<QObject *> queue{root};
    while (!queue.isEmpty()) {
        QObject *next = queue.takeFirst();
        if (!next || seen.contains(next))
            continue;
        seen.insert(next);
        out << next;
        if (auto *item = qobject_cast<QQuickItem *>(next))
            for (QQuickItem *child : item->childItems())
                queue << child;
        for (QObject *child : next->children())
            queue << child;
    }
    return out;
}

// Written in one of the client's own QML files (not inside a toolkit control's own file).
bool ours(QObject *object)
{
    const QQmlContext *context = qmlContext(object);
    return context && context->baseUrl().toString().startsWith(u"qrc:/Velmora/"_s);
}

QString describe(QObject *object)
{
    return u"%1 \"%2\" (%3)"_s.arg(
        QString::fromLatin1(object->metaObject()->className()), object->property("text").toString(),
        qmlContext(object) ? qmlContext(object)->baseUrl().fileName() : QString());
}

// Text.PlainText, as QML numbers it.
constexpr int PlainText = 0;

// A server whose name and city carry markup, as a service could send them.
const QByteArray MarkupServer =
    R"([{"id":5,"name":"<b>Fast</b>","country":"Spain","country_code":"es",)"
    R"("city":"<i>Town</i>","ip_address":"127.0.0.1","port":51820,"protocol":"udp",)"
    R"("ping":20,"load":10,"is_premium":true,"connected_users":3}])";

} // namespace

class TestLook final : public QObject {
    Q_OBJECT

private:
    // The real root window, signed out, in `language`, with every screen that holds a button,
    // a dialog or outside text pushed on its page stack. Gives the root of what it shows.
    bool openEveryScreen(WindowRig &rig, const QString &language);
    void push(WindowRig &rig, const QString &file);

private slots:
    void initTestCase() { WindowRig::prepareProcess(); }

    void detectorFindsColourLiterals_data();
    void detectorFindsColourLiterals();
    void screensHoldNoColourLiterals_data();
    void screensHoldNoColourLiterals();
    void themeMatchesTable_data();
    void themeMatchesTable();
    void themeRowsCoverEveryProperty();
    void iconFontIsTheBundledOne();

    void buttonCaptionsAsWritten_data();
    void buttonCaptionsAsWritten();
    void everyDialogHasTheDarkScrim();
    void outsideTextIsPlain();
};

void TestLook::detectorFindsColourLiterals_data()
{
    QTest::addColumn<QString>("source");
    QTest::addColumn<bool>("literal");
    QTest::newRow("hex") << u"color: \"#EFB323\""_s << true;
    QTest::newRow("hex with alpha") << u"GradientStop { color: \"#33EFB323\" }"_s << true;
    QTest::newRow("rgba with numbers") << u"color: Qt.rgba(1, 1, 1, 0.54)"_s << true;
    QTest::newRow("named") << u"color: \"white\""_s << true;
    QTest::newRow("named, any case") << u"Material.accent: \"Gold\""_s << true;
    QTest::newRow("painter default") << u"QColor m_color = Qt::white;"_s << true;
    QTest::newRow("painter hex") << u"painter->setPen(QColor(0xFF4444));"_s << true;
    QTest::newRow("named constant") << u"const QColor Amber(0xFF, 0xC1, 0x07);"_s << true;
    QTest::newRow("theme") << u"color: Theme.alpha(Theme.accent, 0.15)"_s << false;
    QTest::newRow("a stage colour passed on") << u"color: Theme.alpha(tint, 0.4)"_s << false;
    QTest::newRow("a text, not a colour") << u"text: \"Premium\""_s << false;
    QTest::newRow("comment") << u"// drawn in \"white\" once"_s << false;
}

void TestLook::detectorFindsColourLiterals()
{
    QFETCH(QString, source);
    QFETCH(bool, literal);
    QCOMPARE(!colourLiterals(source).isEmpty(), literal);
}

void TestLook::screensHoldNoColourLiterals_data()
{
    QTest::addColumn<QString>("path");
    const QDir screens(QStringLiteral(VELMORA_SCREENS_DIR));
    QDirIterator it(screens.path(), {u"*.qml"_s}, QDir::Files, QDirIterator::Subdirectories);
    int files = 0;
    while (it.hasNext()) {
        const QString path = it.next();
        QTest::newRow(qPrintable(screens.relativeFilePath(path))) << path;
        ++files;
    }
    // The screens' C++: the painters and the page states that hand colours to QML.
    QDirIterator cpp(screens.path(), {u"*.h"_s, u"*.cpp"_s}, QDir::Files);
    while (cpp.hasNext()) {
        const QString path = cpp.next();
        QTest::newRow(qPrintable(screens.relativeFilePath(path))) << path;
    }
    QVERIFY2(files >= 20, "the screens' QML files were not found");
}

void TestLook::screensHoldNoColourLiterals()
{
    QFETCH(QString, path);
    QFile file(path);
    QVERIFY2(file.open(QIODevice::ReadOnly), qPrintable(path));
    const QStringList found = colourLiterals(QString::fromUtf8(file.readAll()));
    QVERIFY2(found.isEmpty(), qPrintable(found.join(u"\n"_s)));
}

void TestLook::themeMatchesTable_data()
{
    using namespace ThemeTable;
    QTest::addColumn<QString>("name");
    QTest::addColumn<QVariant>("expected");
    const auto colour = [](const char *name, auto entry) {
        QTest::newRow(name) << QString::fromLatin1(name) << QVariant(ThemeTable::color(entry));
    };
    const auto number = [](const char *name, int value) {
        QTest::newRow(name) << QString::fromLatin1(name) << QVariant(value);
    };
    colour("background", Background);
    colour("card", Card);
    colour("accent", Accent);
    colour("onAccent", OnAccent);
    colour("connected", Connected);
    colour("busy", Busy);
    colour("error", Error);
    colour("premium", Premium);
    colour("info", Info);
    colour("text", Text);
    colour("strongText", StrongText);
    colour("captionText", CaptionText);
    colour("secondaryText", SecondaryText);
    colour("subtitleText", SubtitleText);
    colour("mutedText", MutedText);
    colour("dimText", DimText);
    colour("faint", Faint);
    colour("divider", Divider);
    colour("cardBorder", CardBorder);
    colour("hover", Hover);
    colour("paleText", PaleText);
    colour("switchThumb", SwitchThumb);
    colour("probeFailed", ProbeFailed);
    colour("highlightFrom", HighlightFrom);
    colour("highlightTo", HighlightTo);
    colour("transparent", Transparent);
    colour("scrim", Scrim);
    number("radiusCard", RadiusCard);
    number("radiusTile", RadiusTile);
    number("radiusBox", RadiusBox);
    number("radiusBadge", RadiusBadge);
    number("radiusPill", RadiusPill);
    number("focusRingWidth", FocusRingWidth);
    number("fontPageTitle", FontPageTitle);
    number("fontLarge", FontLarge);
    number("fontBody", FontBody);
    number("fontDetail", FontDetail);
    number("fontSmall", FontSmall);
    number("fontCaption", FontCaption);
}

void TestLook::themeMatchesTable()
{
    QFETCH(QString, name);
    QFETCH(QVariant, expected);
    QQmlEngine engine;
    VelmoraApp::prepareEngine(engine);
    QQmlComponent component(&engine);
    component.setData(
        u"import QtQuick\nimport Velmora\nQtObject { property var value: Theme.%1 }"_s.arg(name)
            .toUtf8(),
        QUrl(u"qrc:/look-test/Probe.qml"_s));
    std::unique_ptr<QObject> probe(component.create());
    QVERIFY2(probe, qPrintable(component.errorString()));
    const QVariant value = probe->property("value");
    if (expected.metaType() == QMetaType::fromType<QColor>()) {
        // Compared at full precision: the screens must draw exactly the table's colour.
        QCOMPARE(value.value<QColor>().rgba64(), expected.value<QColor>().rgba64());
        QCOMPARE(value.value<QColor>().spec(), QColor::Rgb);
    } else {
        QCOMPARE(value.toInt(), expected.toInt());
    }
}

// A property added to the singleton gets a row above.
void TestLook::themeRowsCoverEveryProperty()
{
    const QMetaObject &meta = Theme::staticMetaObject;
    QStringList missing;
    const QStringList covered = {
        u"background"_s,    u"card"_s,         u"accent"_s,        u"onAccent"_s,
        u"connected"_s,     u"busy"_s,         u"error"_s,         u"premium"_s,
        u"info"_s,          u"text"_s,         u"strongText"_s,    u"captionText"_s,
        u"secondaryText"_s, u"subtitleText"_s, u"mutedText"_s,     u"dimText"_s,
        u"faint"_s,         u"divider"_s,      u"cardBorder"_s,    u"hover"_s,
        u"paleText"_s,      u"switchThumb"_s,  u"probeFailed"_s,   u"highlightFrom"_s,
        u"highlightTo"_s,   u"transparent"_s,  u"scrim"_s,         u"radiusCard"_s,
        u"radiusTile"_s,    u"radiusBox"_s,    u"radiusBadge"_s,   u"radiusPill"_s,
        u"fontPageTitle"_s, u"fontLarge"_s,    u"fontBody"_s,      u"fontDetail"_s,
        u"fontSmall"_s,     u"fontCaption"_s,  u"focusRingWidth"_s,
        u"iconFontFamily"_s /* iconFontIsTheBundledOne() */};
    for (int i = meta.propertyOffset(); i < meta.propertyCount(); ++i) {
        const QString name = QString::fromLatin1(meta.property(i).name());
        if (!covered.contains(name))
            missing << name;
    }
    QVERIFY2(missing.isEmpty(), qPrintable(missing.join(u", "_s)));
}

// The icons' font is the bundled one, registered once, whatever asks for it first; QML sees
// the same family. A family the system would substitute has none of the icons' code points.
void TestLook::iconFontIsTheBundledOne()
{
    const QString family = Theme::iconFontFamily();
    QVERIFY(!family.isEmpty());
    QCOMPARE(Theme::iconFontFamily(), family);
    QFont font(family);
    font.setPixelSize(24);
    const QFontMetrics metrics(font);
    for (char32_t codePoint : {U'\ue8ac' /* power_settings_new */, U'\uf0e2' /* support_agent */,
                               U'\ue9e0' /* shield */})
        QVERIFY2(metrics.inFontUcs4(codePoint), qPrintable(QString::number(codePoint, 16)));

    QQmlEngine engine;
    VelmoraApp::prepareEngine(engine);
    QQmlComponent component(&engine);
    component.setData("import QtQuick\nimport Velmora\nMaterialIcon { name: \"shield\" }",
                      QUrl(u"qrc:/look-test/Icon.qml"_s));
    std::unique_ptr<QObject> icon(component.create());
    QVERIFY2(icon, qPrintable(component.errorString()));
    QCOMPARE(icon->property("font").value<QFont>().family(), family);
    QVERIFY(icon->property("contentWidth").toReal() > 0);
}

void TestLook::push(WindowRig &rig, const QString &file)
{
    QObject *pages = rig.find(u"pages"_s);
    QVERIFY(pages);
    QQmlExpression push(qmlContext(pages), pages, u"push(\"qrc:/Velmora/%1\")"_s.arg(file));
    push.evaluate();
    QVERIFY2(!push.hasError(), qPrintable(push.error().toString()));
}

bool TestLook::openEveryScreen(WindowRig &rig, const QString &language)
{
    runTask(rig.settings().setLanguage(language));
    rig.catalogue = MarkupServer;
    if (!rig.load())
        return false;
    if (!QTest::qWaitFor([&] { return rig.app->gatePage() == VelmoraApp::GatePage::SignIn; },
                         10000))
        return false;
    // The screens with buttons, dialogs or outside text that sit over the sign-in screen
    // or in the main window; the page stack keeps each one alive under the next.
    for (const char *file : {"RegisterScreen.qml", "ServerListScreen.qml", "PaywallScreen.qml",
                             "desktop/WindowsSettingsPage.qml", "desktop/WindowsAccountPage.qml",
                             "desktop/WindowsServersPage.qml"}) {
        push(rig, QString::fromLatin1(file));
        if (QTest::currentTestFailed())
            return false;
    }
    // The catalogue the list screens asked for is in before the test looks.
    return QTest::qWaitFor([&] { return WindowRig::settled(rig.vpn()); }, 10000);
}

void TestLook::buttonCaptionsAsWritten_data()
{
    QTest::addColumn<QString>("language");
    QTest::addColumn<QString>("cancel");
    QTest::newRow("English") << u"en"_s << u"Cancel"_s;
    QTest::newRow("Spanish") << u"es"_s << u"Cancelar"_s;
}

// The style draws button captions in capitals unless the font says otherwise: every button
// of the client, the Cancel buttons of the dialogs first, shows the string table's text.
void TestLook::buttonCaptionsAsWritten()
{
    QFETCH(QString, language);
    QFETCH(QString, cancel);
    WindowRig rig;
    QVERIFY(openEveryScreen(rig, language));
    QObject *login = rig.find(u"loginScreen"_s);
    QVERIFY(login);
    QVariant dialog;
    QVERIFY(QMetaObject::invokeMethod(login, "showForgotPasswordDialog",
                                      Q_RETURN_ARG(QVariant, dialog)));
    QTRY_VERIFY_WITH_TIMEOUT(rig.find(u"recoverDismissButton"_s), 10000);

    QStringList capitals;
    QSet<QString> cancels;
    int buttons = 0;
    for (QObject *object : everything(rig.window)) {
        if (!object->inherits("QQuickAbstractButton"))
            continue;
        ++buttons;
        const QFont font = object->property("font").value<QFont>();
        auto *content = object->property("contentItem").value<QObject *>();
        const QVariant drawn = content ? content->property("font") : QVariant();
        if (font.capitalization() != QFont::MixedCase ||
            (drawn.isValid() && drawn.value<QFont>().capitalization() != QFont::MixedCase))
            capitals << describe(object);
        if (object->property("text").toString() == cancel)
            cancels.insert(object->objectName());
    }
    QVERIFY2(capitals.isEmpty(), qPrintable(capitals.join(u"\n"_s)));
    // The buttons that read the string table's Cancel were all seen.
    const QSet<QString> expected = {u"recoverDismissButton"_s, u"premiumDialogCancel"_s,
                                    u"dnsCancel"_s, u"autoConnectServerCancel"_s};
    QCOMPARE(cancels, expected);
    QVERIFY2(buttons >= 10, qPrintable(QString::number(buttons)));

    // Every text of the client's own files is plain text: none of them means markup.
    QStringList rich;
    int texts = 0;
    for (QObject *object : everything(rig.window)) {
        if (!object->inherits("QQuickText") || !ours(object))
            continue;
        ++texts;
        if (object->property("textFormat").toInt() != PlainText)
            rich << describe(object);
    }
    QVERIFY2(rich.isEmpty(), qPrintable(rich.join(u"\n"_s)));
    QVERIFY2(texts >= 50, qPrintable(QString::number(texts)));
    QVERIFY(QMetaObject::invokeMethod(dialog.value<QObject *>(), "close"));
}

// Every modal dialog lays the same dark wash over the window.
void TestLook::everyDialogHasTheDarkScrim()
{
    WindowRig rig;
    QVERIFY(openEveryScreen(rig, u"en"_s));
    QObject *login = rig.find(u"loginScreen"_s);
    QVERIFY(login);
    QVariant made;
    QVERIFY(
        QMetaObject::invokeMethod(login, "showForgotPasswordDialog", Q_RETURN_ARG(QVariant, made)));
    QVERIFY(QMetaObject::invokeMethod(made.value<QObject *>(), "close"));

    QList<QPointer<QObject>> popups;
    for (QObject *object : everything(rig.window))
        if (object->inherits("QQuickPopup"))
            popups << object;
    QStringList names;
    QQuickItem *overlay = nullptr;
    for (QObject *object : everything(rig.window))
        if (object->inherits("QQuickOverlay"))
            overlay = qobject_cast<QQuickItem *>(object);
    QVERIFY(overlay);

    const QRgb scrim = ThemeTable::color(ThemeTable::Scrim).rgba();
    // The sign-in screen's dialog is made on demand; open it once more for its look.
    QVERIFY(
        QMetaObject::invokeMethod(login, "showForgotPasswordDialog", Q_RETURN_ARG(QVariant, made)));
    popups << made.value<QObject *>();
    for (const QPointer<QObject> &popup : std::as_const(popups)) {
        if (!popup)
            continue;
        if (!popup->property("visible").toBool())
            QVERIFY(QMetaObject::invokeMethod(popup, "open"));
        QTRY_VERIFY_WITH_TIMEOUT(popup && popup->property("opened").toBool(), 10000);
        QVERIFY2(popup->property("modal").toBool(), qPrintable(popup->objectName()));
        names << popup->objectName();
        int dimmers = 0;
        for (QQuickItem *child : overlay->childItems()) {
            if (child->inherits("QQuickPopupItem") || !child->isVisible())
                continue;
            ++dimmers;
            QCOMPARE(WindowRig::argb(child->property("color")), scrim);
        }
        QVERIFY2(dimmers >= 1, qPrintable(popup->objectName()));
        QVERIFY(QMetaObject::invokeMethod(popup, "close"));
        QTRY_VERIFY_WITH_TIMEOUT(!popup || !popup->property("visible").toBool(), 10000);
    }
    names.sort();
    QCOMPARE(names,
             (QStringList{u"autoConnectServerDialog"_s, u"dnsDialog"_s, u"forgotPasswordDialog"_s,
                          u"languageDialog"_s, u"premiumDialog"_s}));
}

// Markup from the service or the account shows as typed: a failed sign-in's message, a
// server's name and city, the account's name.
void TestLook::outsideTextIsPlain()
{
    WindowRig rig;
    rig.catalogue = MarkupServer;
    QVERIFY(rig.load());
    QTRY_VERIFY_WITH_TIMEOUT(rig.app->gatePage() == VelmoraApp::GatePage::SignIn, 10000);

    rig.backend.setReply("POST", AccountReplies::LoginPath,
                         TestReply::json(R"({"success":false,"message":"<b>Blocked</b>"})", 401));
    WindowRig::type(rig.find(u"emailField"_s), WindowRig::Email);
    WindowRig::type(rig.find(u"passwordField"_s), u"secret-pass"_s);
    rig.click(u"signInButton"_s);
    QTRY_COMPARE_WITH_TIMEOUT(rig.text(u"authErrorMessage"_s), u"<b>Blocked</b>"_s, 10000);

    const auto check = [&](const QStringList &wanted) {
        QStringList seen;
        for (QObject *object : everything(rig.window)) {
            if (!object->inherits("QQuickText"))
                continue;
            const QString text = object->property("text").toString();
            if (!text.contains(u"<b>"_s) && !text.contains(u"<i>"_s))
                continue;
            seen << text;
            QVERIFY2(object->property("textFormat").toInt() == PlainText,
                     qPrintable(describe(object)));
        }
        for (const QString &text : wanted)
            QVERIFY2(seen.contains(text), qPrintable(text + u" not shown"_s));
    };
    check({u"<b>Blocked</b>"_s});
    if (QTest::currentTestFailed())
        return;

    // Signed in as an account whose name carries markup: the account page and the server
    // lists show it as typed.
    QVERIFY(rig.signIn(WindowRig::Email, u"<b>Ana</b>"_s));
    QTRY_VERIFY_WITH_TIMEOUT(rig.find(u"shellState"_s), 10000);
    QVERIFY(rig.find(u"shellState"_s)->setProperty("section", 3));
    QTRY_COMPARE_WITH_TIMEOUT(rig.text(u"profileName"_s), u"<b>Ana</b>"_s, 10000);
    check({u"<b>Ana</b>"_s});
    if (QTest::currentTestFailed())
        return;

    QVERIFY(rig.find(u"shellState"_s)->setProperty("section", 1));
    QTRY_VERIFY_WITH_TIMEOUT(rig.find(u"winServerTile_5"_s), 10000);
    push(rig, u"ServerListScreen.qml"_s);
    QTRY_VERIFY_WITH_TIMEOUT(rig.find(u"serverTile_5"_s), 10000);
    QTRY_VERIFY_WITH_TIMEOUT(WindowRig::settled(rig.vpn()), 10000);
    check({u"<b>Fast</b>"_s, u"<i>Town</i>, Spain"_s});
}

QTEST_MAIN(TestLook)
#include "tst_look.moc"
