/*
 * Checks which error text the account forms get for a given input, and which page the gate picks,
 * by calling the functions directly. Each test has a data function that fills a table, one named
 * row per case, and a body that reads a row and compares. Qt Test runs the body once per row. In
 * the form rules an empty expected text means that the input is accepted. Rows share no state, so
 * their order does not matter.
 */
#include "core/app_exception.h"
#include "screens/auth_rules.h"
#include "screens/velmora_app.h"

#include <QTest>
#include <stdexcept>

// The form rules the sign-in, registration and recovery screens show, without a window.
class TestAuthForms final : public QObject {
    Q_OBJECT

private slots:
    // Qt Test finds the table by name: emailRule_data() feeds emailRule(), so the two are renamed
    // together. The addColumn names and types must also match the QFETCH lines in the body.
    void emailRule_data();
    void emailRule();
    void passwordRules_data();
    void passwordRules();
    void nameRule_data();
    void nameRule();
    void confirmationRule_data();
    void confirmationRule();
    void recoveryRule_data();
    void recoveryRule();
    void failureText_data();
    void failureText();
    void gateChoice_data();
    void gateChoice();
};

void TestAuthForms::emailRule_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("language");
    QTest::addColumn<QString>("error");
    QTest::newRow("empty") << ""
                           << "en"
                           << "Required";
    QTest::newRow("empty es") << ""
                              << "es"
                              << "Requerido";
    QTest::newRow("no @") << "ana.example.com"
                          << "en"
                          << "Invalid email";
    QTest::newRow("no @ es") << "ana"
                             << "es"
                             << "Email inválido";
    // Untrimmed: blanks are text, so this is no e-mail rather than an empty field.
    QTest::newRow("blanks only") << "   "
                                 << "en"
                                 << "Invalid email";
    // The rule asks for an @ and nothing more, so the @ alone passes, as do the two rows below
    // with one side missing.
    QTest::newRow("@ alone") << "@"
                             << "en"
                             << "";
    QTest::newRow("nothing after @") << "ana@"
                                     << "en"
                                     << "";
    QTest::newRow("nothing before @") << "@example.com"
                                      << "en"
                                      << "";
    QTest::newRow("blanks around") << "  ana@example.com  "
                                   << "en"
                                   << "";
    // "ES" is not taken as "es", and the text falls back to English.
    QTest::newRow("language code is case-sensitive") << ""
                                                     << "ES"
                                                     << "Required";
}

void TestAuthForms::emailRule()
{
    QFETCH(QString, text);
    QFETCH(QString, language);
    QFETCH(QString, error);
    QCOMPARE(AuthRules::email(text, AppLocalizations(language)), error);
}

// The same text goes to two rules. Signing in refuses an empty password, while choosing a new one
// also asks for 8 characters, so the columns differ for short texts.
void TestAuthForms::passwordRules_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("signInError");
    QTest::addColumn<QString>("newPasswordError");
    QTest::newRow("empty") << ""
                           << "Required"
                           << "Required";
    QTest::newRow("one blank") << " "
                               << ""
                               << "At least 8 characters";
    QTest::newRow("7 characters") << "abcdefg"
                                  << ""
                                  << "At least 8 characters";
    QTest::newRow("8 characters") << "abcdefgh"
                                  << ""
                                  << "";
    QTest::newRow("8 blanks") << "        "
                              << ""
                              << "";
    // Blanks count and are not trimmed: 1 + 7 = 8 characters, just long enough.
    QTest::newRow("7 plus surrounding blank") << " abcdefg"
                                              << ""
                                              << "";
    // Counted in UTF-16 units: one emoji is two of them.
    QTest::newRow("accented") << "contraseñ"
                              << ""
                              << "";
}

void TestAuthForms::passwordRules()
{
    QFETCH(QString, text);
    QFETCH(QString, signInError);
    QFETCH(QString, newPasswordError);
    const AppLocalizations l(QStringLiteral("en"));
    QCOMPARE(AuthRules::signInPassword(text, l), signInError);
    QCOMPARE(AuthRules::newPassword(text, l), newPasswordError);
}

void TestAuthForms::nameRule_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("error");
    QTest::newRow("empty") << ""
                           << "Required";
    // Unlike passwords and e-mail addresses, a name made of blanks, tabs or newlines counts as
    // empty.
    QTest::newRow("blanks") << "   "
                            << "Required";
    QTest::newRow("tabs and newline") << "\t\n "
                                      << "Required";
    QTest::newRow("name") << " Ana "
                          << "";
}

void TestAuthForms::nameRule()
{
    QFETCH(QString, text);
    QFETCH(QString, error);
    QCOMPARE(AuthRules::fullName(text, AppLocalizations(QStringLiteral("en"))), error);
}

void TestAuthForms::confirmationRule_data()
{
    QTest::addColumn<QString>("confirmation");
    QTest::addColumn<QString>("password");
    QTest::addColumn<QString>("error");
    // Emptiness comes before equality: this text differs from the password too, yet the error is
    // the one for an empty field.
    QTest::newRow("empty") << ""
                           << "Password1"
                           << "Required";
    QTest::newRow("same") << "Password1"
                          << "Password1"
                          << "";
    QTest::newRow("case differs") << "password1"
                                  << "Password1"
                                  << "Passwords do not match";
    QTest::newRow("trailing blank differs") << "Password1 "
                                            << "Password1"
                                            << "Passwords do not match";
}

void TestAuthForms::confirmationRule()
{
    QFETCH(QString, confirmation);
    QFETCH(QString, password);
    QFETCH(QString, error);
    // AppLocalizations() without a code gives the English texts that the rows expect.
    QCOMPARE(AuthRules::confirmation(confirmation, password, AppLocalizations()), error);
}

void TestAuthForms::recoveryRule_data()
{
    QTest::addColumn<QString>("trimmed");
    QTest::addColumn<QString>("error");
    // This rule takes no localizations, so the rows expect the Spanish text without naming a
    // language. An empty field gets it too, not a separate text for required fields.
    QTest::newRow("empty") << ""
                           << "Email inválido";
    QTest::newRow("no @") << "ana"
                          << "Email inválido";
    QTest::newRow("@") << "a@b"
                       << "";
}

void TestAuthForms::recoveryRule()
{
    QFETCH(QString, trimmed);
    QFETCH(QString, error);
    QCOMPARE(AuthRules::recoveryEmail(trimmed), error);
}

void TestAuthForms::failureText_data()
{
    QTest::addColumn<QString>("message");
    QTest::addColumn<QString>("shown");
    QTest::newRow("plain") << "Invalid email or password."
                           << "Invalid email or password.";
    // The prefix is cut together with its blank, which leaves "Timeout". The next row shows that
    // it is cut in the middle of a text as well.
    QTest::newRow("nested prefix") << "Exception: Timeout"
                                   << "Timeout";
    QTest::newRow("inside") << "Server said Exception: no"
                            << "Server said no";
}

void TestAuthForms::failureText()
{
    QFETCH(QString, message);
    QFETCH(QString, shown);
    // The same message goes in as an AppException and as a standard exception, and both must come
    // out as the same text.
    QCOMPARE(AuthRules::failureText(AppException(message)), shown);
    QCOMPARE(AuthRules::failureText(std::runtime_error(message.toStdString())), shown);
}

void TestAuthForms::gateChoice_data()
{
    QTest::addColumn<bool>("sessionLoading");
    QTest::addColumn<bool>("settingsLoaded");
    QTest::addColumn<bool>("signedIn");
    QTest::addColumn<VelmoraApp::GatePage>("page");
    QTest::newRow("both loading") << true << false << false << VelmoraApp::GatePage::Splash;
    // A signed-in user is not enough: the splash stays until the settings are loaded too. signedIn
    // decides once both are ready, as in the last two rows.
    QTest::newRow("settings loading") << false << false << true << VelmoraApp::GatePage::Splash;
    QTest::newRow("session loading") << true << true << false << VelmoraApp::GatePage::Splash;
    QTest::newRow("nobody") << false << true << false << VelmoraApp::GatePage::SignIn;
    QTest::newRow("signed in") << false << true << true << VelmoraApp::GatePage::Shell;
}

void TestAuthForms::gateChoice()
{
    QFETCH(bool, sessionLoading);
    QFETCH(bool, settingsLoaded);
    QFETCH(bool, signedIn);
    QFETCH(VelmoraApp::GatePage, page);
    QCOMPARE(VelmoraApp::choosePage(sessionLoading, settingsLoaded, signedIn), page);
}

// Runs without a GUI application, so these tests need no display and cannot open a window. The
// .moc include below supplies the meta-object code for a class declared in a .cpp file.
QTEST_GUILESS_MAIN(TestAuthForms)
#include "tst_auth_forms.moc"
