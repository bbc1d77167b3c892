import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Velmora

// The main window's content while someone is signed in (WindowsShell): the sidebar, a
// one-pixel rule and the page of the current section. The application root makes a new one
// for every sign-in, so the section starts on VPN each time.
Rectangle {
    id: shell

    objectName: "windowsShell"
    color: Theme.background

    // The window's page stack, where the VPN home page pushes its full-window screens.
    property StackView stack

    // _WindowsShellState
    WindowsShellState {
        id: shellState

        objectName: "shellState"
        auth: VelmoraApp.auth
        vpn: VelmoraApp.vpn
        strings: VelmoraApp.strings
    }

    RowLayout {
        anchors.fill: parent
        spacing: 0

        Sidebar {
            Layout.preferredWidth: 220
            Layout.fillHeight: true
            section: shellState.section
            onSelected: section => shellState.section = section
        }

        Rectangle {
            Layout.preferredWidth: 1
            Layout.fillHeight: true
            color: Theme.divider
        }

        // _content: each switch makes the page afresh; the page left is discarded. Pages are
        // named by file, so a page's type is loaded when the page is first shown rather than
        // with the shell.
        Loader {
            id: content

            objectName: "shellContent"
            Layout.fillWidth: true
            Layout.fillHeight: true
            source: {
                switch (shellState.section) {
                case WindowsShellState.Servers:
                    return "WindowsServersPage.qml";
                case WindowsShellState.Settings:
                    return "WindowsSettingsPage.qml";
                case WindowsShellState.Account:
                    return "WindowsAccountPage.qml";
                default:
                    return "WindowsVpnPage.qml";
                }
            }
            onLoaded: {
                if (shellState.section === WindowsShellState.Vpn)
                    item.stack = Qt.binding(() => shell.stack);
            }
        }
    }

    Connections {
        target: content.item
        ignoreUnknownSignals: true

        // Choosing a server brings the user back to the VPN home page.
        function onServerChosen() {
            shellState.section = WindowsShellState.Vpn;
        }
    }

    // _Sidebar
    component Sidebar: Item {
        id: sidebar

        property int section
        signal selected(int section)

        ColumnLayout {
            anchors.fill: parent
            anchors.leftMargin: 16
            anchors.rightMargin: 16
            anchors.topMargin: 24
            anchors.bottomMargin: 20
            spacing: 0

            // Brand row
            RowLayout {
                Layout.fillWidth: true
                Layout.leftMargin: 4
                Layout.bottomMargin: 20
                spacing: 10

                RoundedImage {
                    objectName: "brandLogo"
                    Layout.preferredWidth: 30
                    Layout.preferredHeight: 30
                    source: "qrc:/Velmora/assets/logo.png"
                    radius: 8
                }
                Text {
                    objectName: "brandName"
                    textFormat: Text.PlainText
                    text: "Velmora VPN"
                    color: Theme.text
                    font.pixelSize: Theme.fontLarge
                    font.bold: true
                }
            }

            Rectangle {
                Layout.fillWidth: true
                Layout.preferredHeight: 1
                Layout.bottomMargin: 16
                color: Theme.divider
            }

            NavItem {
                objectName: "navVpn"
                Layout.fillWidth: true
                icon: "shieldOutline"
                selectedIcon: "shield"
                label: "VPN"
                selected: sidebar.section === WindowsShellState.Vpn
                onTapped: sidebar.selected(WindowsShellState.Vpn)
            }
            NavItem {
                objectName: "navServers"
                Layout.fillWidth: true
                Layout.topMargin: 4
                icon: "globeOutline"
                selectedIcon: "globe"
                label: VelmoraApp.strings.selectServer
                selected: sidebar.section === WindowsShellState.Servers
                onTapped: sidebar.selected(WindowsShellState.Servers)
            }
            NavItem {
                objectName: "navSettings"
                Layout.fillWidth: true
                Layout.topMargin: 4
                icon: "gearOutline"
                selectedIcon: "gear"
                label: VelmoraApp.strings.settings
                selected: sidebar.section === WindowsShellState.Settings
                onTapped: sidebar.selected(WindowsShellState.Settings)
            }
            NavItem {
                objectName: "navAccount"
                Layout.fillWidth: true
                Layout.topMargin: 4
                icon: "personOutline"
                selectedIcon: "person"
                label: VelmoraApp.strings.account
                selected: sidebar.section === WindowsShellState.Account
                onTapped: sidebar.selected(WindowsShellState.Account)
            }

            Item {
                Layout.fillHeight: true
            }

            StatusPill {
                objectName: "statusPill"
                Layout.alignment: Qt.AlignLeft
                text: shellState.statusText
                tint: shellState.statusColor
                fill: shellState.statusFill
                edge: shellState.statusBorder
            }

            // Only while a user is signed in.
            RowLayout {
                objectName: "userRow"
                visible: VelmoraApp.auth.hasUser
                Layout.fillWidth: true
                Layout.topMargin: 12
                Layout.leftMargin: 4
                spacing: 8

                ShellIcon {
                    Layout.preferredWidth: 18
                    Layout.preferredHeight: 18
                    name: "accountCircle"
                    color: Theme.dimText
                }
                Text {
                    objectName: "userEmail"
                    Layout.fillWidth: true
                    textFormat: Text.PlainText
                    text: VelmoraApp.auth.user.email
                    color: Theme.mutedText
                    font.pixelSize: Theme.fontCaption
                    elide: Text.ElideRight
                    maximumLineCount: 1
                }
                ShellIcon {
                    objectName: "userCrown"
                    visible: VelmoraApp.auth.user.isPremium
                    Layout.preferredWidth: 14
                    Layout.preferredHeight: 14
                    name: "crown"
                    color: Theme.premium
                }
            }
        }
    }

    // _NavItem
    component NavItem: Rectangle {
        id: navItem

        property string icon
        property string selectedIcon
        property string label
        property bool selected
        signal tapped

        // Long labels (Spanish, wide fonts) wrap rather than lose their end.
        implicitHeight: Math.max(44, navLabel.implicitHeight + 20)
        radius: Theme.radiusBox
        color: selected ? Theme.alpha(Theme.accent, 0.12)
                        : (pointer.containsMouse ? Theme.hover : Theme.transparent)

        Behavior on color {
            ColorAnimation {
                duration: 200
            }
        }

        RowLayout {
            anchors.fill: parent
            anchors.leftMargin: 12
            anchors.rightMargin: 12
            spacing: 12

            ShellIcon {
                Layout.preferredWidth: 20
                Layout.preferredHeight: 20
                name: navItem.selected ? navItem.selectedIcon : navItem.icon
                color: navItem.selected ? Theme.accent : Theme.mutedText
            }
            Text {
                id: navLabel

                objectName: navItem.objectName + "Label"
                Layout.fillWidth: true
                textFormat: Text.PlainText
                text: navItem.label
                wrapMode: Text.Wrap
                color: navItem.selected ? Theme.accent : Theme.secondaryText
                font.pixelSize: Theme.fontBody
                font.weight: navItem.selected ? Font.DemiBold : Font.Normal
            }
        }

        TapTarget {
            id: pointer

            anchors.fill: parent
            hoverEnabled: true
            ringRadius: navItem.radius
            Accessible.role: Accessible.PageTab
            Accessible.name: navItem.label
            Accessible.selectable: true
            Accessible.selected: navItem.selected
            onClicked: navItem.tapped()
        }
    }

    // _StatusPill
    component StatusPill: Rectangle {
        id: pill

        property string text
        property color tint
        property color fill
        property color edge

        implicitWidth: pillRow.implicitWidth + 24
        implicitHeight: pillRow.implicitHeight + 12
        radius: Theme.radiusPill
        Accessible.role: Accessible.StaticText
        Accessible.name: pill.text
        color: fill
        border.width: 1
        border.color: edge

        Row {
            id: pillRow

            anchors.centerIn: parent
            spacing: 8

            Rectangle {
                anchors.verticalCenter: parent.verticalCenter
                width: 7
                height: 7
                radius: 3.5
                color: pill.tint
            }
            Text {
                objectName: "statusPillText"
                anchors.verticalCenter: parent.verticalCenter
                textFormat: Text.PlainText
                text: pill.text
                color: pill.tint
                font.pixelSize: Theme.fontCaption
                font.weight: Font.DemiBold
                font.letterSpacing: 0.5
            }
        }
    }
}
