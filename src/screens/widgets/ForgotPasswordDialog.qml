import QtQuick
import QtQuick.Controls
import QtQuick.Controls.Material
import Velmora

// Asks the service to mail a reset link. Opened fresh each time from the sign-in screen with
// the address typed there (trimmed) and the language of that moment; what is typed here does
// not flow back. A click outside closes it, like the cancel button.
ModalDialog {
    id: dialog

    property string prefill
    property string language
    readonly property alias form: form

    objectName: "forgotPasswordDialog"
    width: Math.min(420, parent ? parent.width - 48 : 420)
    radius: 20
    closePolicy: Popup.CloseOnEscape | Popup.CloseOnPressOutside
    padding: 24
    topPadding: 8

    ForgotPasswordForm {
        id: form
        app: VelmoraApp
        language: dialog.language
        Component.onCompleted: email = dialog.prefill
    }

    header: Label {
        objectName: "recoverTitle"
        textFormat: Text.PlainText
        text: form.strings.recoverPassword
        color: Theme.text
        font.pixelSize: 20
        font.bold: true
        padding: 24
        bottomPadding: 8
        wrapMode: Text.Wrap
    }

    contentItem: Column {
        spacing: 14

        Label {
            objectName: "recoverSubtitle"
            visible: !form.sent
            width: parent.width
            textFormat: Text.PlainText
            text: form.strings.recoverSubtitle
            color: Theme.secondaryText
            font.pixelSize: Theme.fontBody
            wrapMode: Text.Wrap
        }

        TextField {
            id: emailInput
            objectName: "recoverEmailField"
            visible: !form.sent
            width: parent.width
            text: dialog.prefill
            onTextChanged: form.email = text
            placeholderText: "name@example.com"
            placeholderTextColor: Theme.dimText
            color: Theme.text
            font.pixelSize: Theme.fontLarge
            selectByMouse: true
            inputMethodHints: Qt.ImhEmailCharactersOnly | Qt.ImhNoAutoUppercase
            Accessible.name: "Email"
            leftPadding: 14
            rightPadding: 14
            topPadding: 12
            bottomPadding: 12
            background: Rectangle {
                radius: Theme.radiusBox
                color: Theme.transparent
                border.width: 1
                border.color: emailInput.activeFocus ? Theme.accent : Theme.faint
            }
            onAccepted: form.submit()
        }

        Label {
            objectName: "recoverError"
            visible: !form.sent && form.errorText !== ""
            width: parent.width
            textFormat: Text.PlainText
            text: form.errorText
            color: Theme.error
            font.pixelSize: Theme.fontSmall
            wrapMode: Text.Wrap
        }

        Label {
            objectName: "recoverSentMessage"
            visible: form.sent
            width: parent.width
            textFormat: Text.PlainText
            text: form.strings.emailSentMessage
            color: Theme.strongText
            font.pixelSize: Theme.fontBody
            wrapMode: Text.Wrap
        }
    }

    footer: Item {
        implicitHeight: actions.implicitHeight + 20

        Row {
            id: actions
            anchors.right: parent.right
            anchors.rightMargin: 20
            anchors.top: parent.top
            spacing: 8

            Button {
                id: dismissButton

                objectName: "recoverDismissButton"
                flat: true
                text: form.dismissLabel
                Material.foreground: Theme.accent
                EnterKey.clicks: true
                onClicked: dialog.close()
            }

            SubmitButton {
                objectName: "recoverSendButton"
                visible: form.canSend
                text: form.strings.send
                busy: form.busy
                radius: 8
                spinnerSize: 16
                implicitHeight: 40
                anchors.verticalCenter: parent.verticalCenter
                onClicked: form.submit()
            }
        }
    }
}
