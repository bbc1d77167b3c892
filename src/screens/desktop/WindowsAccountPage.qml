import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Velmora

// _WindowsAccountPage: who is signed in, on which plan, the way to the subscription page, and
// signing out.
Item {
    id: page

    objectName: "windowsAccountPage"

    AccountPageState {
        id: account

        objectName: "accountState"
        auth: VelmoraApp.auth
        vpn: VelmoraApp.vpn
        strings: VelmoraApp.strings
    }

    Flickable {
        id: scroller

        anchors.fill: parent
        contentWidth: width
        contentHeight: column.implicitHeight + 24 + 32
        boundsBehavior: Flickable.StopAtBounds
        clip: true

        ScrollBar.vertical: ScrollBar {}

        ColumnLayout {
            id: column

            x: 24
            y: 24
            width: scroller.width - 48
            spacing: 0

            Text {
                objectName: "accountTitle"
                textFormat: Text.PlainText
                text: VelmoraApp.strings.account
                color: Theme.text
                font.pixelSize: Theme.fontPageTitle
                font.bold: true
            }

            // Profile
            WinCard {
                objectName: "profileCard"
                Layout.fillWidth: true
                Layout.topMargin: 24

                WinCardRow {
                    Layout.fillWidth: true

                    Rectangle {
                        Layout.preferredWidth: 40
                        Layout.preferredHeight: 40
                        radius: 20
                        color: Theme.alpha(Theme.accent, 0.15)

                        ShellIcon {
                            anchors.centerIn: parent
                            width: 22
                            height: 22
                            name: "person"
                            color: Theme.accent
                        }
                    }
                    ColumnLayout {
                        Layout.fillWidth: true
                        spacing: 2

                        Text {
                            objectName: "profileName"
                            Layout.fillWidth: true
                            textFormat: Text.PlainText
                            text: account.profileTitle
                            color: Theme.text
                            font.pixelSize: 16
                            font.weight: Font.DemiBold
                            elide: Text.ElideRight
                        }
                        Text {
                            objectName: "profileEmail"
                            Layout.fillWidth: true
                            textFormat: Text.PlainText
                            text: account.profileSubtitle
                            color: Theme.dimText
                            font.pixelSize: Theme.fontSmall
                            elide: Text.ElideRight
                        }
                    }
                }
            }

            // Plan: premium
            WinCard {
                objectName: "premiumPlanCard"
                visible: account.premium
                Layout.fillWidth: true
                Layout.topMargin: 16

                PremiumPlanRow {
                    Layout.fillWidth: true
                }
            }

            // Plan: free, or nobody signed in
            WinCard {
                objectName: "freePlanCard"
                visible: !account.premium
                Layout.fillWidth: true
                Layout.topMargin: 16

                ColumnLayout {
                    Layout.fillWidth: true
                    Layout.margins: 16
                    spacing: 0

                    Text {
                        objectName: "goPremiumHeading"
                        Layout.fillWidth: true
                        textFormat: Text.PlainText
                        text: VelmoraApp.strings.getPremium
                        color: Theme.text
                        font.pixelSize: Theme.fontLarge
                        font.weight: Font.DemiBold
                    }
                    Text {
                        Layout.fillWidth: true
                        Layout.topMargin: 4
                        textFormat: Text.PlainText
                        text: "Unlimited data · All servers"
                        color: Theme.dimText
                        font.pixelSize: Theme.fontSmall
                    }
                    GoldPremiumButton {
                        objectName: "goPremiumButton"
                        Layout.fillWidth: true
                        Layout.topMargin: 16
                        label: account.premiumButtonLabel
                        labelObjectName: "goPremiumLabel"
                    }
                }
            }

            // Sign out
            WinCard {
                objectName: "signOutCard"
                Layout.fillWidth: true
                Layout.topMargin: 24

                WinCardRow {
                    objectName: "signOutRow"
                    Layout.fillWidth: true
                    tappable: true
                    accessibleName: VelmoraApp.strings.signOut
                    onTapped: account.signOut()

                    ShellIcon {
                        Layout.preferredWidth: 24
                        Layout.preferredHeight: 24
                        name: "logout"
                        color: Theme.error
                    }
                    Text {
                        objectName: "signOutLabel"
                        Layout.fillWidth: true
                        textFormat: Text.PlainText
                        text: VelmoraApp.strings.signOut
                        color: Theme.error
                        font.pixelSize: 16
                        font.weight: Font.Medium
                    }
                }
            }
        }
    }
}
