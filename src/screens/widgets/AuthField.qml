import QtQuick
import QtQuick.Controls
import QtQuick.Controls.Material
import Velmora

// One input of the sign-in and registration forms: a filled, rounded field with a floating
// label, a leading icon, an optional trailing button, and the validator's message under it
// in the error red. The form decides the message; this only shows it.
Column {
    id: root

    property alias text: input.text
    property string label
    property string icon
    property bool obscure: false
    property bool emailKeyboard: false
    property string errorText
    property Component trailing: null
    readonly property alias field: input

    // Enter pressed in the field.
    signal submitted

    width: parent ? parent.width : 320
    spacing: 5

    Rectangle {
        id: box

        width: root.width
        height: 58
        radius: Theme.radiusTile
        color: Theme.card
        border.width: input.activeFocus ? 2 : 0
        border.color: Theme.accent

        AppIcon {
            id: leading
            iconName: root.icon
            size: 20
            color: Theme.mutedText
            x: 16
            anchors.verticalCenter: parent.verticalCenter
        }

        Text {
            id: floatingLabel

            readonly property bool floated: input.activeFocus || input.text.length > 0

            x: input.x
            y: floated ? 8 : (box.height - height) / 2
            textFormat: Text.PlainText
            text: root.label
            color: input.activeFocus ? Theme.accent : Theme.mutedText
            font.pixelSize: floated ? Theme.fontSmall : Theme.fontLarge

            Behavior on y {
                NumberAnimation {
                    duration: 150
                }
            }
            Behavior on font.pixelSize {
                NumberAnimation {
                    duration: 150
                }
            }
        }

        TextField {
            id: input

            x: leading.x + leading.width + 14
            y: 24
            width: (trailingLoader.item ? trailingLoader.x - 4 : box.width - 16) - x
            height: 28
            padding: 0
            topPadding: 0
            bottomPadding: 0
            background: Item {}
            color: Theme.text
            font.pixelSize: Theme.fontLarge
            selectByMouse: true
            echoMode: root.obscure ? TextInput.Password : TextInput.Normal
            inputMethodHints: root.emailKeyboard ? Qt.ImhEmailCharactersOnly | Qt.ImhNoAutoUppercase
                                                 : Qt.ImhNone
            onAccepted: root.submitted()
            // The floating label is drawn beside the field: read it out as the field's name.
            Accessible.name: root.label
        }

        Loader {
            id: trailingLoader
            anchors.right: parent.right
            anchors.rightMargin: 6
            anchors.verticalCenter: parent.verticalCenter
            sourceComponent: root.trailing
        }
    }

    Text {
        objectName: "fieldError"
        visible: root.errorText !== ""
        leftPadding: 14
        width: root.width
        textFormat: Text.PlainText
        text: root.errorText
        color: Theme.error
        font.pixelSize: Theme.fontSmall
        wrapMode: Text.Wrap
    }
}
