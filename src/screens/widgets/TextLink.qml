import QtQuick

// A piece of text that acts as a button, in the accent colour.
Text {
    id: root

    signal clicked

    color: "#EFB323"
    font.pixelSize: 14
    padding: 4

    MouseArea {
        anchors.fill: parent
        cursorShape: Qt.PointingHandCursor
        onClicked: root.clicked()
    }
}
