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
        color: Theme.premium
    }
    ColumnLayout {
        Layout.fillWidth: true
        spacing: 2

        Text {
            Layout.fillWidth: true
            textFormat: Text.PlainText
            text: "Premium"
            color: Theme.text
            font.pixelSize: 16
            font.weight: Font.DemiBold
        }
        Text {
            objectName: "premiumSubtitle"
            Layout.fillWidth: true
            textFormat: Text.PlainText
            text: VelmoraApp.strings.unlimitedData
            color: Theme.mutedText
            font.pixelSize: Theme.fontBody
        }
    }
    Rectangle {
        implicitWidth: badgeText.implicitWidth + 16
        implicitHeight: badgeText.implicitHeight + 8
        radius: Theme.radiusBadge
        color: Theme.alpha(Theme.accent, 0.15)

        Text {
            id: badgeText

            objectName: "activeBadge"
            anchors.centerIn: parent
            textFormat: Text.PlainText
            text: VelmoraApp.strings.active
            color: Theme.accent
            font.pixelSize: Theme.fontCaption
            font.weight: Font.DemiBold
        }
    }
}
