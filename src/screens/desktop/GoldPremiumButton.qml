import QtQuick
import Velmora

// The gold button that opens the service's subscription page in the browser: crown and bold
// black label. Nothing else changes: the plan follows the backend's report.
Rectangle {
    id: button

    property alias label: labelText.text
    property alias labelObjectName: labelText.objectName

    implicitHeight: buttonRow.implicitHeight + 24
    radius: Theme.radiusBox
    color: buttonArea.pressed ? Qt.darker(Theme.premium, 1.1) : Theme.premium

    Row {
        id: buttonRow

        anchors.centerIn: parent
        spacing: 8

        ShellIcon {
            anchors.verticalCenter: parent.verticalCenter
            width: 18
            height: 18
            name: "crown"
            color: Theme.onAccent
        }
        Text {
            id: labelText
            textFormat: Text.PlainText

            anchors.verticalCenter: parent.verticalCenter
            color: Theme.onAccent
            font.pixelSize: Theme.fontBody
            font.bold: true
        }
    }

    TapTarget {
        id: buttonArea

        anchors.fill: parent
        ringRadius: button.radius
        Accessible.name: labelText.text
        onClicked: VelmoraApp.openUrl(VelmoraApp.subscribeUrl)
    }
}
