/*
 * Checks the English and Spanish texts through each way of reading them: lookup by key, typed
 * getters, and the properties that QML binds to. AppLocalizations is built for one language code,
 * while AppStrings can change its language and signals when it does. Several tests loop over the
 * key list, so a new key is covered there without further work; only exact wording needs a row of
 * its own. The last test follows a language change through a live QML binding.
 */
#include "l10n/app_strings.h"
#include "support/window_messages.h"

#include <QMetaProperty>
#include <QQmlComponent>
#include <QQmlEngine>
#include <QSet>
#include <QSignalSpy>
#include <QTest>

class TestAppStrings final : public QObject {
    Q_OBJECT

private slots:
    void languageRule_data();
    void languageRule();
    void table();
    void exactTexts_data();
    void exactTexts();
    void getters();
    void qmlBindingFollowsLanguage();
};

void TestAppStrings::languageRule_data()
{
    QTest::addColumn<QString>("code");
    QTest::addColumn<bool>("spanish");
    QTest::newRow("es") << QStringLiteral("es") << true;
    QTest::newRow("en") << QStringLiteral("en") << false;
    // The match is exact. A different case, a region suffix or padding ends up in English, just
    // like an unknown or empty code.
    QTest::newRow("upper-case ES") << QStringLiteral("ES") << false;
    QTest::newRow("fr") << QStringLiteral("fr") << false;
    QTest::newRow("empty") << QString() << false;
    QTest::newRow("es_ES") << QStringLiteral("es_ES") << false;
    QTest::newRow("padded") << QStringLiteral(" es") << false;
}

// Every key obeys the same rule, not just the ones a screen happens to show.
void TestAppStrings::languageRule()
{
    QFETCH(QString, code);
    QFETCH(bool, spanish);
    const AppLocalizations strings(code);
    // The reference is built from one of the two plain codes, so "es_ES" is compared with the
    // whole English table, key by key.
    const AppLocalizations reference(spanish ? QStringLiteral("es") : QStringLiteral("en"));
    for (const QString &key : AppLocalizations::keys())
        QCOMPARE(strings.text(key), reference.text(key));
    // A literal anchors the result. The loop alone would also pass if both languages returned the
    // same texts.
    QCOMPARE(strings.signIn(),
             spanish ? QStringLiteral("Iniciar sesión") : QStringLiteral("Sign In"));
}

void TestAppStrings::table()
{
    const QStringList keys = AppLocalizations::keys();
    // Adding or removing a key means changing both numbers. The set drops repeats, so a key listed
    // twice would make it smaller than the list.
    QCOMPARE(keys.size(), 88);
    QCOMPARE(AppLocalizations::keyCount(), 88);
    QCOMPARE(QSet<QString>(keys.begin(), keys.end()).size(), keys.size());

    const AppLocalizations en(QStringLiteral("en"));
    const AppLocalizations es(QStringLiteral("es"));
    for (const QString &key : keys) {
        QVERIFY2(!en.text(key).isEmpty(), qPrintable(key));
        QVERIFY2(!es.text(key).isEmpty(), qPrintable(key));
    }
    // An unknown key yields an empty text, which is why an empty text above counts as a missing
    // translation. A null and an empty QString compare equal here.
    QCOMPARE(en.text(u"noSuchKey"), QString());
}

void TestAppStrings::exactTexts_data()
{
    QTest::addColumn<QString>("code");
    QTest::addColumn<QString>("key");
    QTest::addColumn<QString>("expected");
    const QString en = QStringLiteral("en");
    const QString es = QStringLiteral("es");
    QTest::newRow("tapToConnect en") << en << "tapToConnect" << QStringLiteral("TAP TO\nCONNECT");
    QTest::newRow("tapToConnect es")
        << es << "tapToConnect" << QStringLiteral("TOCA PARA\nCONECTAR");
    // The trailing space belongs to the text and must survive edits; the two Spanish rows below
    // end in one as well.
    QTest::newRow("noAccount en") << en << "noAccount" << QStringLiteral("Don't have an account? ");
    QTest::newRow("noAccount es") << es << "noAccount" << QStringLiteral("¿No tienes cuenta? ");
    QTest::newRow("alreadyHaveAccount es")
        << es << "alreadyHaveAccount" << QStringLiteral("¿Ya tienes cuenta? ");
    QTest::newRow("active en") << en << "active" << QStringLiteral("Active ✓");
    QTest::newRow("planData es") << es << "planData" << QStringLiteral("Plan & Datos");
    QTest::newRow("signInSubtitle en")
        << en << "signInSubtitle" << QStringLiteral("Sign in to your account");
    QTest::newRow("signInSubtitle es")
        << es << "signInSubtitle" << QStringLiteral("Inicia sesión en tu cuenta de Velmora VPN");
    QTest::newRow("signUp es") << es << "signUp" << QStringLiteral("Crear cuenta");
    QTest::newRow("createAccount es") << es << "createAccount" << QStringLiteral("Crear cuenta");
    QTest::newRow("selectServer en") << en << "selectServer" << QStringLiteral("Select Server");
    // Differs from selectServer only in the small "s", so the two keys cannot be merged.
    QTest::newRow("selectAutoServer en")
        << en << "selectAutoServer" << QStringLiteral("Select server");
    QTest::newRow("perYear es") << es << "perYear" << QStringLiteral("/año");
    QTest::newRow("back es") << es << "back" << QStringLiteral("Atrás");
    QTest::newRow("refresh es") << es << "refresh" << QStringLiteral("Actualizar");
    QTest::newRow("showPassword en") << en << "showPassword" << QStringLiteral("Show password");
    QTest::newRow("hidePassword es")
        << es << "hidePassword" << QStringLiteral("Ocultar contraseña");
    QTest::newRow("androidBannerBody es")
        << es << "androidBannerBody"
        << QStringLiteral(
               "Instala la app en Android y consigue hasta 6 GB extra al día viendo anuncios.");
}

// Through the table lookup and through the property QML reads.
void TestAppStrings::exactTexts()
{
    QFETCH(QString, code);
    QFETCH(QString, key);
    QFETCH(QString, expected);
    QCOMPARE(AppLocalizations(code).text(key), expected);

    AppStrings strings;
    strings.setLanguage(code);
    // An unknown property name gives an invalid variant, which turns into an empty string, so a
    // missing property fails here as a mismatch.
    QCOMPARE(strings.property(key.toLatin1().constData()).toString(), expected);
}

void TestAppStrings::getters()
{
    const AppLocalizations es(QStringLiteral("es"));
    QCOMPARE(es.tapToConnect(), QStringLiteral("TOCA PARA\nCONECTAR"));
    QCOMPARE(es.of(), QStringLiteral("de"));
    // The fallback to English holds for the getters as well as for the lookup.
    QCOMPARE(AppLocalizations(QStringLiteral("fr")).noAccount(),
             QStringLiteral("Don't have an account? "));
}

void TestAppStrings::qmlBindingFollowsLanguage()
{
    AppStrings strings;
    // Every key is a property that a language change notifies.
    const QMetaObject *meta = strings.metaObject();
    const QMetaMethod languageChanged = QMetaMethod::fromSignal(&AppStrings::languageChanged);
    for (const QString &key : AppLocalizations::keys()) {
        const int index = meta->indexOfProperty(key.toLatin1().constData());
        // indexOfProperty() returns -1 for an unknown name, so this has to pass before the index
        // is used.
        QVERIFY2(index >= 0, qPrintable(key));
        // A QML binding is evaluated again only when the property's notify signal fires. With
        // another signal, or none, the screen would keep the old language.
        QCOMPARE(meta->property(index).notifySignal(), languageChanged);
    }

    // A warning from the binding (a TypeError, say) fails the test.
    WindowMessages::install();
    // Declared after the strings object and so destroyed before it; the binding never outlives
    // what it reads.
    QQmlEngine engine;
    QQmlComponent component(&engine);
    component.setData("import QtQuick\n"
                      "QtObject {\n"
                      "    property QtObject strings\n"
                      "    property string shown: strings ? strings.signIn : \"\"\n"
                      "}\n",
                      QUrl(QStringLiteral("file:///binding.qml")));
    QVERIFY2(component.isReady(), qPrintable(component.errorString()));
    std::unique_ptr<QObject> screen(
        component.createWithInitialProperties({{"strings", QVariant::fromValue(&strings)}}));
    QVERIFY2(screen, qPrintable(component.errorString()));
    // No language has been set yet, so this also fixes English as the starting language.
    QCOMPARE(screen->property("shown").toString(), QStringLiteral("Sign In"));

    QSignalSpy spy(&strings, &AppStrings::languageChanged);
    strings.setLanguage(QStringLiteral("es"));
    QCOMPARE(screen->property("shown").toString(), QStringLiteral("Iniciar sesión"));
    // Setting the same language again must stay silent: two calls, one signal.
    strings.setLanguage(QStringLiteral("es"));
    QCOMPARE(spy.count(), 1);
    // Destroyed before the messages are checked, so a warning raised while the binding is torn
    // down counts too.
    screen.reset();
    WindowMessages::check();
}

QTEST_GUILESS_MAIN(TestAppStrings)
#include "tst_app_strings.moc"
