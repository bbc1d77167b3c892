import QtQuick
import QtQuick.Controls
import QtQuick.Controls.Material
import Velmora

// The accent button that sends a form; while busy it is disabled and shows a black spinner
// in place of its label.
Button {
    id: root

    property bool busy: false
    property int radius: Theme.radiusTile
    property int spinnerSize: 20

    enabled: !busy
    implicitHeight: 50
    padding: 0
    topInset: 0
    bottomInset: 0
    leftInset: 0
    rightInset: 0
    font.pixelSize: Theme.fontLarge
    font.bold: true
    Material.elevation: 0
    EnterKey.clicks: true

    background: Rectangle {
        radius: root.radius
        color: Theme.accent
        opacity: root.busy ? 0.7 : (root.down ? 0.85 : 1)

        FocusRing {
            shown: root.visualFocus
            targetRadius: root.radius
        }
    }
    contentItem: Item {
        implicitWidth: label.implicitWidth + 32
        implicitHeight: label.implicitHeight
        Text {
            id: label
            anchors.centerIn: parent
            visible: !root.busy
            textFormat: Text.PlainText
            text: root.text
            font: root.font
            color: Theme.onAccent
        }
        BusyIndicator {
            objectName: "busySpinner"
            anchors.centerIn: parent
            visible: root.busy
            running: root.busy
            width: root.spinnerSize
            height: root.spinnerSize
            padding: 0
            Material.accent: Theme.onAccent
        }
    }
}
