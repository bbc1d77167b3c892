import QtQuick
import Velmora

// The green badge on the tile of the connected server.
Rectangle {
    property alias label: badgeText.text

    objectName: "activeBadge"
    implicitWidth: badgeText.implicitWidth + 16
    implicitHeight: badgeText.implicitHeight + 6
    radius: 8
    color: Theme.alpha(Theme.connected, 0.15)
    border.width: 1
    border.color: Theme.alpha(Theme.connected, 0.5)

    Text {
        id: badgeText
        textFormat: Text.PlainText

        anchors.centerIn: parent
        color: Theme.connected
        font.pixelSize: Theme.fontCaption
        font.bold: true
    }
}
