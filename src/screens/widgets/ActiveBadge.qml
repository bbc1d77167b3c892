import QtQuick

// The green badge on the tile of the connected server.
Rectangle {
    property alias label: badgeText.text

    objectName: "activeBadge"
    implicitWidth: badgeText.implicitWidth + 16
    implicitHeight: badgeText.implicitHeight + 6
    radius: 8
    color: Qt.rgba(0.298, 0.686, 0.314, 0.15)
    border.width: 1
    border.color: Qt.rgba(0.298, 0.686, 0.314, 0.5)

    Text {
        id: badgeText

        anchors.centerIn: parent
        color: "#4CAF50"
        font.pixelSize: 11
        font.bold: true
    }
}
