import QtQuick
import QtQuick.Controls
import QtQuick.Controls.Material
import Velmora

// Asks the service to mail a reset link. Opened fresh each time from the sign-in screen with
// the address typed there (trimmed) and the language of that moment; what is typed here does
// not flow back. A click outside closes it, like the cancel button.
Dialog {
    id: dialog

    property string prefill
    property string language
    readonly property alias form: form

    objectName: "forgotPasswordDialog"
    parent: Overlay.overlay
    anchors.centerIn: parent
    width: Math.min(420, parent ? parent.width - 48 : 420)
    modal: true
    closePolicy: Popup.CloseOnEscape | Popup.CloseOnPressOutside
    padding: 24
    topPadding: 8
    // Popups take their look from the overlay they sit in, not from the screen.
    Material.theme: Material.Dark
    Material.accent: "#EFB323"

    Overlay.modal: Rectangle {
        color: Qt.rgba(0, 0, 0, 0.55)
    }

    ForgotPasswordForm {
        id: form
        app: VelmoraApp
        language: dialog.language
        Component.onCompleted: email = dialog.prefill
    }

    background: Rectangle {
        color: "#0C1F38"
        radius: 20
    }

    header: Label {
        objectName: "recoverTitle"
        text: form.strings.recoverPassword
        color: "white"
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
            text: form.strings.recoverSubtitle
            color: Qt.rgba(1, 1, 1, 0.7)
            font.pixelSize: 14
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
            placeholderTextColor: Qt.rgba(1, 1, 1, 0.38)
            color: "white"
            font.pixelSize: 15
            selectByMouse: true
            inputMethodHints: Qt.ImhEmailCharactersOnly | Qt.ImhNoAutoUppercase
            leftPadding: 14
            rightPadding: 14
            topPadding: 12
            bottomPadding: 12
            background: Rectangle {
                radius: 10
                color: "transparent"
                border.width: 1
                border.color: emailInput.activeFocus ? "#EFB323" : Qt.rgba(1, 1, 1, 0.24)
            }
            onAccepted: form.submit()
        }

        Label {
            objectName: "recoverError"
            visible: !form.sent && form.errorText !== ""
            width: parent.width
            text: form.errorText
            color: "#FF4444"
            font.pixelSize: 12
            wrapMode: Text.Wrap
        }

        Label {
            objectName: "recoverSentMessage"
            visible: form.sent
            width: parent.width
            text: form.strings.emailSentMessage
            color: Qt.rgba(1, 1, 1, 0.85)
            font.pixelSize: 14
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
                objectName: "recoverDismissButton"
                flat: true
                text: form.dismissLabel
                font.capitalization: Font.MixedCase
                Material.foreground: "#EFB323"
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
