import QtQuick
import QtQuick.Controls
import QtQuick.Controls.Material
import Velmora

// Shown while the session and the settings are being restored.
Rectangle {
    objectName: "splash"
    color: Theme.background

    Column {
        anchors.centerIn: parent
        spacing: 20

        AppLogo {
            size: 72
            anchors.horizontalCenter: parent.horizontalCenter
        }
        BusyIndicator {
            objectName: "splashSpinner"
            anchors.horizontalCenter: parent.horizontalCenter
            running: true
            Material.accent: Theme.accent
        }
    }
}
