import QtQuick
import Velmora

// A piece of text that acts as a button, in the accent colour.
Text {
    id: root
    textFormat: Text.PlainText

    signal clicked

    color: Theme.accent
    font.pixelSize: Theme.fontBody
    padding: 4

    MouseArea {
        anchors.fill: parent
        cursorShape: Qt.PointingHandCursor
        onClicked: root.clicked()
    }
}
