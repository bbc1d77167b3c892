/*
 * Drives the client's real QML window through user input and checks what it shows and what it
 * sends. init() builds a new WindowRig for each test and data row; a test first scripts replies or
 * stored state on it, then starts the client, finds items by object name, types and clicks, and
 * finally reads properties, the gate page and the recorded requests. The two tests about the
 * splash call load() and run the restore themselves, while the others call start() and begin on
 * the settled page. The work is asynchronous, so the first check after an action usually polls
 * with a QTRY macro, and plain checks follow for what changes along with it.
 */
#include "support/window_rig.h"

#include <QSignalSpy>
#include <QtQml/QQmlExtensionPlugin>

// The QML module is linked in statically; without this import its plugin would not be registered
// and the QML could not load its types.
Q_IMPORT_QML_PLUGIN(VelmoraPlugin)

using namespace std::chrono_literals;

namespace {

// The same constants script the replies and count the requests, so a check that nothing was sent
// looks at the path the reply was set for.
const QString LoginPath = QStringLiteral("/auth/login.php");
const QString RegisterPath = QStringLiteral("/auth/register.php");
const QString ForgotPath = QStringLiteral("/auth/forgot_password.php");

// Gives a marker instead of dereferencing null, so a failed lookup shows up as a readable
// comparison failure. An object that has no text property gives an empty string, not the marker.
QString textOf(QObject *object)
{
    return object ? object->property("text").toString() : QStringLiteral("<missing>");
}

// The message an AuthField shows under itself; empty when none.
QString fieldError(QObject *field)
{
    // The two markers differ from each other and from an empty result, so a row that expects no
    // error still fails when the field or its label cannot be found.
    if (!field)
        return QStringLiteral("<missing field>");
    auto *label = field->findChild<QQuickItem *>(QStringLiteral("fieldError"));
    if (!label)
        return QStringLiteral("<missing label>");
    // The text counts only while the label can be seen. isVisible() is also false when a parent is
    // hidden, so a field on a hidden page reports no error whatever its label holds.
    return label->isVisible() ? label->property("text").toString() : QString();
}

// The field component exposes its inner text input through the property "field"; echoMode is read
// from that input, not from the component. Gives null when the field is null or the property holds
// no object.
QObject *fieldInput(QObject *field)
{
    return field ? field->property("field").value<QObject *>() : nullptr;
}

} // namespace

// The client's window offscreen, screen by screen, against a scripted HTTPS service.
class TestScreens final : public QObject {
    Q_OBJECT

private slots:
    void gateChoice_data();
    void gateChoice();
    void splashStaysWhileSettingsLoad();
    void signInValidators_data();
    void signInValidators();
    void refusalShownAsSent();
    void recoveryDialogPrefillAndCheck_data();
    void recoveryDialogPrefillAndCheck();
    void recoverySentLeavesOnlyClose();
    void registrationRules_data();
    void registrationRules();
    void eyeButtonTogglesBothPasswordFields();
    void registrationLandsInShell();
    void languageSwitchRelabelsAtOnce();
    void toolkitTextsFollowLanguage();
    void closeHidesShellWindow();
    void windowOptions();

private:
    std::unique_ptr<WindowRig> h;

private slots:
    // Qt Test calls this once, before the first init(), so the process-wide preparation is done
    // before any rig exists.
    void initTestCase() { WindowRig::prepareProcess(); }
    // Qt Test calls this before each test function and again before each data row, so replies
    // scripted on one rig's backend never reach the next row.
    void init() { h = std::make_unique<WindowRig>(WindowRig::startingClient()); }
    // Runs after a failed check too: QVERIFY and QCOMPARE only return from the test function, so
    // teardown belongs here and not at the end of a test.
    void cleanup() { h.reset(); }
};

void TestScreens::gateChoice_data()
{
    QTest::addColumn<bool>("storedSession");
    QTest::addColumn<VelmoraApp::GatePage>("page");
    QTest::newRow("stored session: main window") << true << VelmoraApp::GatePage::Shell;
    QTest::newRow("nobody signed in: sign-in") << false << VelmoraApp::GatePage::SignIn;
}

// Walks the start in two steps, load() and then startRestore(), so that the state between them,
// splash up and no controller yet, can be checked before the gate chooses a page.
void TestScreens::gateChoice()
{
    QFETCH(bool, storedSession);
    QFETCH(VelmoraApp::GatePage, page);
    if (storedSession)
        h->seedSession();
    // The session has to be seeded before this point, as the restore further down decides the page
    // from what is stored.
    QVERIFY(h->load());
    QVERIFY(h->item(QStringLiteral("splash")));
    QVERIFY(!h->app->hasVpn());

    h->startRestore();
    // The restore finishes through the event loop, so the page is polled for; a plain comparison
    // here could still see the splash.
    QTRY_COMPARE(h->app->gatePage(), page);
    QObject *shown = h->gateItem();
    QVERIFY(shown);
    if (storedSession) {
        // The QML engine may add a generated suffix to the class name of a QML type, so only the
        // beginning is compared.
        QVERIFY(QString::fromLatin1(shown->metaObject()->className()).startsWith("WindowsShell"));
        // The shell reads the controller: it exists from now on.
        QVERIFY(h->app->hasVpn());
    } else {
        QCOMPARE(shown->objectName(), QStringLiteral("loginScreen"));
        // Signing in needs no controller, so reaching this page must not have created one.
        QVERIFY(!h->app->hasVpn());
    }
    // Waited for separately, because the splash item may outlive the change of gate page for a
    // moment.
    QTRY_VERIFY(!h->item(QStringLiteral("splash")));
}

void TestScreens::splashStaysWhileSettingsLoad()
{
    // Only load(), not start(): the test runs the two initialisations itself, to hold the client
    // between them.
    QVERIFY(h->load());
    // The session is restored, the settings not yet.
    QVERIFY(runTask(h->context->auth().init()).succeeded());
    // The splash must stay: a negative check, so a short wait for a change that must not come.
    QTest::qWait(100);
    QCOMPARE(h->app->gatePage(), VelmoraApp::GatePage::Splash);
    QVERIFY(h->item(QStringLiteral("splash")));
    // Still running, so the user sees progress and not a frozen picture while the settings are
    // outstanding.
    QVERIFY(h->item(QStringLiteral("splashSpinner"))->property("running").toBool());

    // The second and last condition. With both parts loaded and no session seeded, the gate moves
    // from the splash to sign-in.
    QVERIFY(runTask(h->context->settings().init()).succeeded());
    QTRY_COMPARE(h->app->gatePage(), VelmoraApp::GatePage::SignIn);
    QTRY_VERIFY(!h->item(QStringLiteral("splash")));
}

void TestScreens::signInValidators_data()
{
    QTest::addColumn<QString>("email");
    QTest::addColumn<QString>("password");
    QTest::addColumn<QString>("emailError");
    QTest::addColumn<QString>("passwordError");
    QTest::addColumn<QString>("sentEmail"); // empty: nothing is sent

    // Both fields are checked in one go: the empty address does not stop the password from getting
    // its own message.
    QTest::newRow("both empty") << ""
                                << ""
                                << "Required"
                                << "Required"
                                << "";
    QTest::newRow("no @") << "ana.example.com"
                          << "secret"
                          << "Invalid email"
                          << ""
                          << "";
    // Pins how loose the address check is: an "@" is enough, and the service decides the rest.
    QTest::newRow("@ alone passes") << "@"
                                    << "x"
                                    << ""
                                    << ""
                                    << "@";
    // Two leading spaces and a trailing space and tab are typed; the request must carry the bare
    // address.
    QTest::newRow("blanks around the address are dropped") << "  ana@example.com \t"
                                                           << "pw"
                                                           << ""
                                                           << ""
                                                           << "ana@example.com";
    // Three blanks count as a password: it is tested for being empty without trimming, and must
    // reach the service with its blanks.
    QTest::newRow("blank password is sent as typed") << "ana@example.com"
                                                     << "   "
                                                     << ""
                                                     << ""
                                                     << "ana@example.com";
}

void TestScreens::signInValidators()
{
    QFETCH(QString, email);
    QFETCH(QString, password);
    QFETCH(QString, emailError);
    QFETCH(QString, passwordError);
    QFETCH(QString, sentEmail);
    // A refusal keeps the rows that do send on the sign-in screen, so the field errors can still
    // be read afterwards. It is scripted before the start, so it is in place before the click.
    h->backend.setReply(
        "POST", LoginPath,
        TestReply::json(R"({"success":false,"message":"Invalid email or password."})", 401));
    QVERIFY(h->start());
    QObject *screen = h->find(QStringLiteral("loginScreen"));
    QVERIFY(screen);
    WindowRig::type(h->find(QStringLiteral("emailField"), screen), email);
    WindowRig::type(h->find(QStringLiteral("passwordField"), screen), password);
    h->click(h->item(QStringLiteral("signInButton"), screen));

    // Polls only for the first field; one click validates both, so the second is compared
    // directly.
    QTRY_COMPARE(fieldError(h->find(QStringLiteral("emailField"), screen)), emailError);
    QCOMPARE(fieldError(h->find(QStringLiteral("passwordField"), screen)), passwordError);
    if (sentEmail.isEmpty()) {
        // Nothing may be sent: a negative check, so a short wait for a request that must not come.
        QTest::qWait(200);
        QVERIFY(h->backend.requestsTo("POST", LoginPath).isEmpty());
        return;
    }
    // Waits for the backend to record a request at all; the next check then counts those for the
    // sign-in path, which also makes first() valid below.
    QVERIFY(h->backend.waitForRequests(1));
    QTRY_COMPARE(h->backend.requestsTo("POST", LoginPath).size(), 1);
    const QJsonObject body = WindowRig::body(h->backend.requestsTo("POST", LoginPath).first());
    QCOMPARE(body.value(QStringLiteral("email")).toString(), sentEmail);
    // Compared with the typed value itself, unlike the address, which has its own column for the
    // trimmed form.
    QCOMPARE(body.value(QStringLiteral("password")).toString(), password);
}

void TestScreens::refusalShownAsSent()
{
    TestReply refusal =
        TestReply::json(R"({"success":false,"message":"Account locked: too many tries"})", 401);
    // Holds the reply back so the busy state lasts long enough to be seen; an immediate answer
    // could disable and enable the button between two polls.
    refusal.delay = 400ms;
    h->backend.setReply("POST", LoginPath, refusal);
    QVERIFY(h->start());
    QObject *screen = h->find(QStringLiteral("loginScreen"));
    WindowRig::type(h->find(QStringLiteral("emailField"), screen),
                    QStringLiteral("ana@example.com"));
    WindowRig::type(h->find(QStringLiteral("passwordField"), screen), QStringLiteral("wrong one"));
    QQuickItem *button = h->item(QStringLiteral("signInButton"), screen);
    h->click(button);

    // Busy: the button is disabled and shows the spinner.
    QTRY_VERIFY(!button->isEnabled());
    // Searched for inside the button, since the recovery dialog's send button has a spinner with
    // the same object name.
    QQuickItem *spinner = h->item(QStringLiteral("busySpinner"), button);
    QVERIFY(spinner && spinner->isVisible());

    QQuickItem *errorBox = h->item(QStringLiteral("errorBox"), screen);
    QTRY_VERIFY(errorBox->isVisible());
    QCOMPARE(textOf(h->find(QStringLiteral("authErrorMessage"), errorBox)),
             QStringLiteral("Account locked: too many tries"));
    // No polling here: once the error is visible the busy state must already be over, so the user
    // can try again at once.
    QVERIFY(button->isEnabled());
    QVERIFY(!spinner->isVisible());
    // Both fields keep what was typed.
    QCOMPARE(textOf(h->find(QStringLiteral("emailField"), screen)),
             QStringLiteral("ana@example.com"));
    QCOMPARE(textOf(h->find(QStringLiteral("passwordField"), screen)), QStringLiteral("wrong one"));
    QCOMPARE(h->app->gatePage(), VelmoraApp::GatePage::SignIn);
}

void TestScreens::recoveryDialogPrefillAndCheck_data()
{
    QTest::addColumn<QString>("language");
    QTest::addColumn<QString>("title");
    QTest::newRow("en") << "en"
                        << "Recover password";
    QTest::newRow("es") << "es"
                        << "Recuperar contraseña";
}

void TestScreens::recoveryDialogPrefillAndCheck()
{
    QFETCH(QString, language);
    QFETCH(QString, title);
    // Stored before the start, so the language is already in effect when the dialog is opened and
    // its title read.
    h->setStoredLanguage(language);
    QVERIFY(h->start());
    QObject *screen = h->find(QStringLiteral("loginScreen"));
    WindowRig::type(h->find(QStringLiteral("emailField"), screen),
                    QStringLiteral("   ana@example.com  "));
    h->click(h->item(QStringLiteral("forgotPasswordButton"), screen));

    QObject *dialog = nullptr;
    // The dialog is looked up again on each poll, because it does not exist until the click has
    // been handled. The extra parentheses mark the assignment inside the condition as intended.
    QTRY_VERIFY((dialog = h->find(QStringLiteral("forgotPasswordDialog"))));
    // A popup reports opened only after its enter transition, so input from here on does not land
    // on a moving dialog.
    QTRY_VERIFY(dialog->property("opened").toBool());
    QCOMPARE(textOf(h->find(QStringLiteral("recoverTitle"), dialog)), title);
    QObject *field = h->find(QStringLiteral("recoverEmailField"), dialog);
    // The prefill is trimmed: the three leading and two trailing blanks typed on the sign-in
    // screen are gone in the dialog.
    QCOMPARE(textOf(field), QStringLiteral("ana@example.com"));

    // An empty address: the fixed message, whatever the language; nothing is sent.
    WindowRig::type(field, QString());
    h->click(h->item(QStringLiteral("recoverSendButton"), dialog));
    QQuickItem *error = h->item(QStringLiteral("recoverError"), dialog);
    QTRY_VERIFY(error->isVisible());
    QCOMPARE(textOf(error), QStringLiteral("Email inválido"));
    // No "@" at all, blanks only: the same.
    WindowRig::type(field, QStringLiteral("   "));
    h->click(h->item(QStringLiteral("recoverSendButton"), dialog));
    QCOMPARE(textOf(error), QStringLiteral("Email inválido"));
    // Nothing may be sent: a negative check, so a short wait for a request that must not come.
    QTest::qWait(100);
    QVERIFY(h->backend.requestsTo("POST", ForgotPath).isEmpty());

    // What was typed in the dialog does not flow back into the sign-in field.
    h->click(h->item(QStringLiteral("recoverDismissButton"), dialog));
    // Dismissing removes the dialog from the object tree and does not merely hide it, so the
    // lookup has to come back empty.
    QTRY_VERIFY(!h->find(QStringLiteral("forgotPasswordDialog")));
    // The sign-in field still has its blanks, which shows that trimming is done on the copy handed
    // to the dialog and not on the typed text.
    QCOMPARE(textOf(h->find(QStringLiteral("emailField"), screen)),
             QStringLiteral("   ana@example.com  "));
}

void TestScreens::recoverySentLeavesOnlyClose()
{
    TestReply accepted = TestReply::json(R"({"success":true,"data":{},"message":"sent"})");
    // Leaves time to see the disabled button and its spinner before the answer replaces them with
    // the confirmation.
    accepted.delay = 300ms;
    h->backend.setReply("POST", ForgotPath, accepted);
    QVERIFY(h->start());
    QObject *screen = h->find(QStringLiteral("loginScreen"));
    WindowRig::type(h->find(QStringLiteral("emailField"), screen),
                    QStringLiteral(" ana@example.com"));
    h->click(h->item(QStringLiteral("forgotPasswordButton"), screen));
    QObject *dialog = nullptr;
    QTRY_VERIFY((dialog = h->find(QStringLiteral("forgotPasswordDialog"))));
    QTRY_VERIFY(dialog->property("opened").toBool());

    QQuickItem *send = h->item(QStringLiteral("recoverSendButton"), dialog);
    h->click(send);
    QTRY_VERIFY(!send->isEnabled());
    QVERIFY(h->item(QStringLiteral("busySpinner"), send)->isVisible());

    QQuickItem *sentMessage = h->item(QStringLiteral("recoverSentMessage"), dialog);
    QTRY_VERIFY(sentMessage->isVisible());
    QCOMPARE(textOf(sentMessage),
             QStringLiteral("If the email is registered, you'll receive a reset link."));
    // With the address field, the subtitle and this button hidden, a second request cannot be
    // started from the dialog; the dismiss button stays, now labelled "Close".
    QVERIFY(!send->isVisible());
    QVERIFY(!h->item(QStringLiteral("recoverEmailField"), dialog)->isVisible());
    QVERIFY(!h->item(QStringLiteral("recoverSubtitle"), dialog)->isVisible());
    QCOMPARE(textOf(h->find(QStringLiteral("recoverDismissButton"), dialog)),
             QStringLiteral("Close"));
    const auto requests = h->backend.requestsTo("POST", ForgotPath);
    QCOMPARE(requests.size(), 1);
    QCOMPARE(WindowRig::body(requests.first()).value(QStringLiteral("email")).toString(),
             QStringLiteral("ana@example.com"));
    // It stays open until the user closes it: a negative check, so a short wait.
    QTest::qWait(100);
    QVERIFY(dialog->property("opened").toBool());
}

void TestScreens::registrationRules_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("password");
    QTest::addColumn<QString>("confirmation");
    QTest::addColumn<QString>("nameError");
    QTest::addColumn<QString>("passwordError");
    QTest::addColumn<QString>("confirmationError");

    // One short of the limit of 8. The confirmation matches, so the length message must stand
    // alone.
    QTest::newRow("7 characters") << "Ana"
                                  << "1234567"
                                  << "1234567"
                                  << ""
                                  << "At least 8 characters"
                                  << "";
    // The name is trimmed before it is tested, so three blanks count as empty. The password has
    // exactly 8 characters and passes.
    QTest::newRow("name of blanks") << "   "
                                    << "12345678"
                                    << "12345678"
                                    << "Required"
                                    << ""
                                    << "";
    // The passwords are compared case-sensitively. "Password1" has 9 characters, so the length
    // rule stays out of the way and the error falls on the confirmation only.
    QTest::newRow("confirmation differs in case") << "Ana"
                                                  << "Password1"
                                                  << "password1"
                                                  << ""
                                                  << ""
                                                  << "Passwords do not match";
    // An empty password gets "Required" and not the length message, and an empty confirmation is
    // refused although it equals the empty password.
    QTest::newRow("all empty") << ""
                               << ""
                               << ""
                               << "Required"
                               << "Required"
                               << "Required";
}

void TestScreens::registrationRules()
{
    QFETCH(QString, name);
    QFETCH(QString, password);
    QFETCH(QString, confirmation);
    QFETCH(QString, nameError);
    QFETCH(QString, passwordError);
    QFETCH(QString, confirmationError);
    QVERIFY(h->start());
    h->click(h->item(QStringLiteral("signUpLink")));
    QObject *screen = nullptr;
    QTRY_VERIFY((screen = h->find(QStringLiteral("registerScreen"))));
    // The page stack is busy while its transition runs; input waits for the end so that clicks hit
    // items at their final position.
    QTRY_VERIFY(!h->find(QStringLiteral("pages"))->property("busy").toBool());
    WindowRig::type(h->find(QStringLiteral("nameField"), screen), name);
    // A valid address in each row, so whatever blocks the request comes from the three fields
    // under test.
    WindowRig::type(h->find(QStringLiteral("emailField"), screen),
                    QStringLiteral("ana@example.com"));
    WindowRig::type(h->find(QStringLiteral("passwordField"), screen), password);
    WindowRig::type(h->find(QStringLiteral("confirmationField"), screen), confirmation);
    QTRY_VERIFY(h->item(QStringLiteral("createAccountButton"), screen)->isVisible());
    h->click(h->item(QStringLiteral("createAccountButton"), screen));

    QTRY_COMPARE(fieldError(h->find(QStringLiteral("nameField"), screen)), nameError);
    QCOMPARE(fieldError(h->find(QStringLiteral("passwordField"), screen)), passwordError);
    QCOMPARE(fieldError(h->find(QStringLiteral("confirmationField"), screen)), confirmationError);
    QCOMPARE(fieldError(h->find(QStringLiteral("emailField"), screen)), QString());
    // Nothing may be sent: a negative check, so a short wait for a request that must not come.
    QTest::qWait(100);
    QVERIFY(h->backend.requestsTo("POST", RegisterPath).isEmpty());
}

// One eye button governs both inputs: a click must reveal the password and its confirmation
// together, and a second click must hide both again.
void TestScreens::eyeButtonTogglesBothPasswordFields()
{
    QVERIFY(h->start());
    h->click(h->item(QStringLiteral("signUpLink")));
    QObject *screen = nullptr;
    QTRY_VERIFY((screen = h->find(QStringLiteral("registerScreen"))));
    QTRY_VERIFY(!h->find(QStringLiteral("pages"))->property("busy").toBool());
    QTRY_VERIFY(h->item(QStringLiteral("eyeButton"), screen)->isVisible());
    QObject *password = fieldInput(h->find(QStringLiteral("passwordField"), screen));
    QObject *confirmation = fieldInput(h->find(QStringLiteral("confirmationField"), screen));
    const int hidden = 2; // TextInput.Password
    const int shown = 0;  // TextInput.Normal
    QCOMPARE(password->property("echoMode").toInt(), hidden);
    QCOMPARE(confirmation->property("echoMode").toInt(), hidden);

    h->click(h->item(QStringLiteral("eyeButton"), screen));
    QTRY_COMPARE(password->property("echoMode").toInt(), shown);
    QCOMPARE(confirmation->property("echoMode").toInt(), shown);
    h->click(h->item(QStringLiteral("eyeButton"), screen));
    QTRY_COMPARE(password->property("echoMode").toInt(), hidden);
    QCOMPARE(confirmation->property("echoMode").toInt(), hidden);
}

// Follows a registration to its end: the accepted reply signs the user in, the gate turns to the
// main window, and the page stack drops the registration page by itself.
void TestScreens::registrationLandsInShell()
{
    h->backend.setHandler("POST", RegisterPath, [](const RecordedRequest &) {
        TestReply reply = TestReply::json(WindowRig::signInReply());
        reply.delay = 200ms;
        return reply;
    });
    QVERIFY(h->start());
    h->click(h->item(QStringLiteral("signUpLink")));
    QObject *screen = nullptr;
    QTRY_VERIFY((screen = h->find(QStringLiteral("registerScreen"))));
    QTRY_VERIFY(!h->find(QStringLiteral("pages"))->property("busy").toBool());
    WindowRig::type(h->find(QStringLiteral("nameField"), screen), QStringLiteral("  Ana  "));
    WindowRig::type(h->find(QStringLiteral("emailField"), screen),
                    QStringLiteral(" ana@example.com "));
    // Eight blanks just meet the minimum length. Unlike name and address, a password is not
    // trimmed, so all eight must arrive in the request below.
    WindowRig::type(h->find(QStringLiteral("passwordField"), screen), QStringLiteral("        "));
    WindowRig::type(h->find(QStringLiteral("confirmationField"), screen),
                    QStringLiteral("        "));
    QTRY_VERIFY(h->item(QStringLiteral("createAccountButton"), screen)->isVisible());
    h->click(h->item(QStringLiteral("createAccountButton"), screen));

    QTRY_COMPARE(h->app->gatePage(), VelmoraApp::GatePage::Shell);
    // Back on the first page, which now shows the main window, not the sign-in screen.
    QObject *pages = h->find(QStringLiteral("pages"));
    // The gate page changes before the stack has finished going back, so depth 1 and the removal
    // of the registration screen are each polled for.
    QTRY_COMPARE(pages->property("depth").toInt(), 1);
    QTRY_VERIFY(!h->find(QStringLiteral("registerScreen")));
    QVERIFY(!h->find(QStringLiteral("loginScreen")));
    QVERIFY(h->app->hasVpn());

    const auto requests = h->backend.requestsTo("POST", RegisterPath);
    QCOMPARE(requests.size(), 1);
    const QJsonObject body = WindowRig::body(requests.first());
    QCOMPARE(body.value(QStringLiteral("email")).toString(), QStringLiteral("ana@example.com"));
    QCOMPARE(body.value(QStringLiteral("name")).toString(), QStringLiteral("Ana"));
    QCOMPARE(body.value(QStringLiteral("password")).toString(), QStringLiteral("        "));
}

void TestScreens::languageSwitchRelabelsAtOnce()
{
    QVERIFY(h->start());
    QObject *screen = h->find(QStringLiteral("loginScreen"));
    QObject *subtitle = h->find(QStringLiteral("signInSubtitle"), screen);
    QCOMPARE(textOf(subtitle), QStringLiteral("Sign in to your account"));
    // runTask() returns with the finished task, so the labels are compared right after it without
    // polling; the change must have taken effect by then.
    QVERIFY(runTask(h->context->settings().setLanguage(QStringLiteral("es"))).succeeded());

    // The same screen, re-labelled: nothing was rebuilt, so typed text stays too.
    QCOMPARE(h->find(QStringLiteral("loginScreen")), screen);
    QCOMPARE(textOf(subtitle), QStringLiteral("Inicia sesión en tu cuenta de Velmora VPN"));
    QCOMPARE(textOf(h->find(QStringLiteral("signInButton"), screen)),
             QStringLiteral("Iniciar sesión"));
    // The label reads the same in both languages, so this guards against a missing or wrong
    // translation but does not show the switch.
    QCOMPARE(h->find(QStringLiteral("emailField"), screen)->property("label").toString(),
             QStringLiteral("Email"));
    QCOMPARE(h->find(QStringLiteral("passwordField"), screen)->property("label").toString(),
             QStringLiteral("Contraseña"));
    QCOMPARE(h->window->title(), QStringLiteral("Velmora VPN"));
}

void TestScreens::toolkitTextsFollowLanguage()
{
    QVERIFY(h->start());
    // Looks the text up anew on each call, since a translated string does not change once fetched.
    // The context belongs to Qt's own catalogue, not to the client's texts.
    const auto qtText = [] { return QCoreApplication::translate("QPlatformTheme", "OK"); };
    QCOMPARE(qtText(), QStringLiteral("OK"));
    QVERIFY(runTask(h->context->settings().setLanguage(QStringLiteral("es"))).succeeded());
    QCOMPARE(qtText(), QStringLiteral("Aceptar"));
    // The default locale has to move along with the texts, because Qt formats numbers and dates by
    // it.
    QCOMPARE(QLocale().name(), QStringLiteral("es_ES"));
    QVERIFY(runTask(h->context->settings().setLanguage(QStringLiteral("en"))).succeeded());
    // Going back must also undo the Spanish Qt texts; if they stayed installed, this would still
    // read "Aceptar".
    QCOMPARE(qtText(), QStringLiteral("OK"));
}

// With a session, closing the window only hides it: the client keeps its state, and the same
// window can be shown again.
void TestScreens::closeHidesShellWindow()
{
    h->seedSession();
    QVERIFY(h->start());
    QCOMPARE(h->app->gatePage(), VelmoraApp::GatePage::Shell);
    QVERIFY(h->window->isVisible());

    h->window->close();
    QTRY_VERIFY(!h->window->isVisible());
    // Still there, still signed in, back on request.
    QCOMPARE(h->app->gatePage(), VelmoraApp::GatePage::Shell);
    h->window->show();
    QVERIFY(QTest::qWaitForWindowExposed(h->window));
    // Closing a second time shows that hiding is not a one-time reaction to the first close.
    h->window->close();
    QTRY_VERIFY(!h->window->isVisible());
    // Still one root object: the window was neither destroyed nor loaded again. rootObjects()
    // belongs to the application engine, hence the cast from the type the rig holds.
    QCOMPARE(qobject_cast<QQmlApplicationEngine *>(h->engine.get())->rootObjects().size(), 1);
}

void TestScreens::windowOptions()
{
    QVERIFY(h->start());
    QCOMPARE(h->window->title(), QStringLiteral("Velmora VPN"));
    // The starting size lies above the minimum checked next, so the window can also be made
    // smaller, down to 800 by 560.
    QCOMPARE(h->window->size(), QSize(980, 620));
    QCOMPARE(h->window->minimumSize(), QSize(800, 560));
    QCOMPARE(h->window->color(), QColor(QStringLiteral("#081729")));
}

QTEST_MAIN(TestScreens)
#include "tst_screens.moc"
