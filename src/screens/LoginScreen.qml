import QtQuick
import QtQuick.Controls
import QtQuick.Controls.Material
import Velmora

// Sign-in with e-mail and password, the way to password recovery and to registration. The
// screen never navigates to the main window itself: a successful sign-in changes the
// session, and the root swaps this screen out.
Rectangle {
    id: screen

    readonly property var l: VelmoraApp.strings
    readonly property alias form: form

    // Tapping "Sign Up": the root pushes the registration screen.
    signal signUpRequested

    function showForgotPasswordDialog() {
        const dialog = forgotPasswordDialog.createObject(screen, {
            "prefill": form.recoveryPrefill(),
            "language": VelmoraApp.settings.language
        });
        dialog.closed.connect(dialog.destroy);
        dialog.open();
        return dialog;
    }

    objectName: "loginScreen"
    color: Theme.background

    LoginForm {
        id: form
        app: VelmoraApp
    }

    Component {
        id: forgotPasswordDialog
        ForgotPasswordDialog {}
    }

    Flickable {
        id: flick
        anchors.fill: parent
        contentWidth: width
        contentHeight: Math.max(height, column.implicitHeight + 56)
        boundsBehavior: Flickable.StopAtBounds
        ScrollBar.vertical: ScrollBar {}

        Column {
            id: column
            width: Math.min(440, flick.width - 56)
            x: (flick.width - width) / 2
            y: Math.max(28, (flick.height - implicitHeight) / 2)

            AppLogo {
                size: 72
                anchors.horizontalCenter: parent.horizontalCenter
            }
            Item { width: 1; height: 20 }
            Text {
                anchors.horizontalCenter: parent.horizontalCenter
                textFormat: Text.PlainText
                text: "Velmora VPN"
                color: Theme.text
                font.pixelSize: 26
                font.bold: true
                font.letterSpacing: 0.5
            }
            Item { width: 1; height: 6 }
            Text {
                objectName: "signInSubtitle"
                width: parent.width
                horizontalAlignment: Text.AlignHCenter
                textFormat: Text.PlainText
                text: screen.l.signInSubtitle
                color: Theme.mutedText
                font.pixelSize: Theme.fontBody
                wrapMode: Text.Wrap
            }
            Item { width: 1; height: 32 }
            AuthField {
                id: emailField
                objectName: "emailField"
                label: "Email"
                icon: "mail"
                emailKeyboard: true
                errorText: form.emailError
                onTextChanged: form.email = text
            }
            Item { width: 1; height: 14 }
            AuthField {
                id: passwordField
                objectName: "passwordField"
                label: screen.l.password
                icon: "lock"
                obscure: form.hidePassword
                errorText: form.passwordError
                onTextChanged: form.password = text
                onSubmitted: form.submit()
                trailing: EyeButton {
                    objectName: "eyeButton"
                    hidden: form.hidePassword
                    onClicked: form.toggleHidePassword()
                }
            }
            Item { width: 1; height: 4 }
            TextLink {
                objectName: "forgotPasswordButton"
                anchors.right: parent.right
                text: screen.l.forgotPassword
                font.pixelSize: Theme.fontDetail
                onClicked: screen.showForgotPasswordDialog()
            }
            Item { width: 1; height: 12 }
            AuthErrorText {
                objectName: "errorBox"
                visible: form.errorText !== ""
                message: form.errorText
            }
            Item { width: 1; height: form.errorText !== "" ? 16 : 0 }
            SubmitButton {
                objectName: "signInButton"
                width: parent.width
                text: screen.l.signIn
                busy: form.busy
                onClicked: form.submit()
            }
            Item { width: 1; height: 20 }
            Row {
                anchors.horizontalCenter: parent.horizontalCenter
                Text {
                    anchors.verticalCenter: parent.verticalCenter
                    textFormat: Text.PlainText
                    text: screen.l.noAccount
                    color: Theme.mutedText
                    font.pixelSize: Theme.fontBody
                }
                TextLink {
                    objectName: "signUpLink"
                    anchors.verticalCenter: parent.verticalCenter
                    leftPadding: 0
                    text: screen.l.signUp
                    font.bold: true
                    onClicked: screen.signUpRequested()
                }
            }
        }
    }
}
