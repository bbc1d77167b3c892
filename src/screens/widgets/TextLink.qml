import QtQuick
import Velmora

// A piece of text that acts as a button, in the accent colour: clicked, or Enter or Space
// while it has the keyboard focus. Read out as a link with its text.
Text {
    id: root
    textFormat: Text.PlainText

    signal clicked

    color: Theme.accent
    font.pixelSize: Theme.fontBody
    padding: 4

    TapTarget {
        anchors.fill: parent
        ringRadius: Theme.radiusBadge
        Accessible.role: Accessible.Link
        Accessible.name: root.text
        onClicked: root.clicked()
    }
}
