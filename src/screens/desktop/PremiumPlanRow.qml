import QtQuick
import QtQuick.Layouts
import Velmora

// The plan card's row for a premium account: gold crown, "Premium", unlimited data and the
// "Active ✓" badge. Shared by the account and settings pages.
WinCardRow {
    ShellIcon {
        Layout.preferredWidth: 24
        Layout.preferredHeight: 24
        name: "crown"
        color: "#FFD700"
    }
    ColumnLayout {
        Layout.fillWidth: true
        spacing: 2

        Text {
            Layout.fillWidth: true
            text: "Premium"
            color: "white"
            font.pixelSize: 16
            font.weight: Font.DemiBold
        }
        Text {
            objectName: "premiumSubtitle"
            Layout.fillWidth: true
            text: VelmoraApp.strings.unlimitedData
            color: Qt.rgba(1, 1, 1, 0.54)
            font.pixelSize: 14
        }
    }
    Rectangle {
        implicitWidth: badgeText.implicitWidth + 16
        implicitHeight: badgeText.implicitHeight + 8
        radius: 6
        color: Qt.rgba(0.937, 0.702, 0.137, 0.15)

        Text {
            id: badgeText

            objectName: "activeBadge"
            anchors.centerIn: parent
            text: VelmoraApp.strings.active
            color: "#EFB323"
            font.pixelSize: 11
            font.weight: Font.DemiBold
        }
    }
}
