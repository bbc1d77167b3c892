import QtQuick
import QtQuick.Controls
import QtQuick.Controls.Material
import Velmora

// Creates an account, pushed above the sign-in screen. On success the page stack goes back to
// its first page, where the root now shows the main window for the new user.
Rectangle {
    id: screen

    readonly property var l: VelmoraApp.strings
    readonly property alias form: form

    // The back arrow or "Sign In": back to the sign-in screen.
    signal closeRequested
    // Registered and signed in: back to the first page.
    signal finished

    objectName: "registerScreen"
    color: Theme.background

    RegisterForm {
        id: form
        app: VelmoraApp
        onRegistered: screen.finished()
    }

    ToolButton {
        id: backButton
        objectName: "backButton"
        x: 8
        y: 8
        z: 1
        icon.source: "qrc:/Velmora/assets/icon_arrow_back.svg"
        icon.color: Theme.secondaryText
        icon.width: 20
        icon.height: 20
        Accessible.name: screen.l.back
        EnterKey.clicks: true
        onClicked: screen.closeRequested()

        FocusRing {
            shown: backButton.visualFocus
            targetRadius: parent.width / 2
        }
    }

    Flickable {
        id: flick
        anchors.fill: parent
        anchors.topMargin: 56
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
                size: 64
                anchors.horizontalCenter: parent.horizontalCenter
            }
            Item { width: 1; height: 18 }
            Text {
                objectName: "createAccountTitle"
                anchors.horizontalCenter: parent.horizontalCenter
                textFormat: Text.PlainText
                text: screen.l.createAccount
                color: Theme.text
                font.pixelSize: 24
                font.bold: true
            }
            Item { width: 1; height: 6 }
            Text {
                width: parent.width
                horizontalAlignment: Text.AlignHCenter
                textFormat: Text.PlainText
                text: screen.l.joinVelmora
                color: Theme.mutedText
                font.pixelSize: Theme.fontBody
                wrapMode: Text.Wrap
            }
            Item { width: 1; height: 28 }
            AuthField {
                objectName: "nameField"
                label: screen.l.fullName
                icon: "person"
                errorText: form.nameError
                onTextChanged: form.name = text
            }
            Item { width: 1; height: 14 }
            AuthField {
                objectName: "emailField"
                label: "Email"
                icon: "mail"
                emailKeyboard: true
                errorText: form.emailError
                onTextChanged: form.email = text
            }
            Item { width: 1; height: 14 }
            AuthField {
                objectName: "passwordField"
                label: screen.l.password
                icon: "lock"
                obscure: form.hidePassword
                errorText: form.passwordError
                onTextChanged: form.password = text
                trailing: EyeButton {
                    objectName: "eyeButton"
                    hidden: form.hidePassword
                    onClicked: form.toggleHidePassword()
                }
            }
            Item { width: 1; height: 14 }
            AuthField {
                objectName: "confirmationField"
                label: screen.l.confirmPassword
                icon: "lock"
                obscure: form.hidePassword
                errorText: form.confirmationError
                onTextChanged: form.confirmation = text
                onSubmitted: form.submit()
            }
            Item { width: 1; height: 18 }
            AuthErrorText {
                objectName: "errorBox"
                visible: form.errorText !== ""
                message: form.errorText
            }
            Item { width: 1; height: form.errorText !== "" ? 16 : 0 }
            SubmitButton {
                objectName: "createAccountButton"
                width: parent.width
                text: screen.l.createAccount
                busy: form.busy
                onClicked: form.submit()
            }
            Item { width: 1; height: 20 }
            Row {
                anchors.horizontalCenter: parent.horizontalCenter
                Text {
                    anchors.verticalCenter: parent.verticalCenter
                    textFormat: Text.PlainText
                    text: screen.l.alreadyHaveAccount
                    color: Theme.mutedText
                    font.pixelSize: Theme.fontBody
                }
                TextLink {
                    objectName: "signInLink"
                    anchors.verticalCenter: parent.verticalCenter
                    leftPadding: 0
                    text: screen.l.signIn
                    font.bold: true
                    onClicked: screen.closeRequested()
                }
            }
        }
    }
}
