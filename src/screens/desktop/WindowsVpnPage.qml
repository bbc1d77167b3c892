import QtQuick
import QtQuick.Controls
import Velmora

// Stands in for the page until it is built: the section's name on the shell's background.
Item {
    objectName: "windowsVpnPage"

    // Where the page pushes the server list and the plans screen.
    property StackView stack

    Text {
        anchors.centerIn: parent
        text: "VPN"
        color: Qt.rgba(1, 1, 1, 0.38)
        font.pixelSize: 22
        font.bold: true
    }
}
