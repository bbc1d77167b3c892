import QtQuick
import Velmora

// Stands in for the page until it is built: the section's name on the shell's background.
Item {
    objectName: "windowsServersPage"

    // Run after the user chose a server; the shell then shows the VPN home page.
    signal serverChosen

    Text {
        anchors.centerIn: parent
        text: VelmoraApp.strings.selectServer
        color: Qt.rgba(1, 1, 1, 0.38)
        font.pixelSize: 22
        font.bold: true
    }
}
