import QtQuick
import QtQuick.Controls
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

    // Anchored rather than laid out: the shell is on screen for as long as the client runs, and
    // the layouts module would stay loaded for it (a third of a megabyte).
    Sidebar {
        id: sidebarPanel

        anchors.left: parent.left
        anchors.top: parent.top
        anchors.bottom: parent.bottom
        width: 220
        section: shellState.section
        onSelected: section => shellState.section = section
    }

    Rectangle {
        id: sidebarRule

        anchors.left: sidebarPanel.right
        anchors.top: parent.top
        anchors.bottom: parent.bottom
        width: 1
        color: Theme.divider
    }

    // _content: each switch makes the page afresh; the page left is discarded. Pages are
    // named by file, so a page's type is loaded when the page is first shown rather than
    // with the shell.
    Loader {
        id: content

        objectName: "shellContent"
        anchors.left: sidebarRule.right
        anchors.right: parent.right
        anchors.top: parent.top
        anchors.bottom: parent.bottom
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

        // The brand, the rule and the sections from the top; the state and the user from the
        // bottom. Rows centre their items on whole pixels, as a layout places them: text put
        // at half a pixel is drawn a pixel off.
        Column {
            anchors.left: parent.left
            anchors.right: parent.right
            anchors.top: parent.top
            anchors.leftMargin: 16
            anchors.rightMargin: 16
            anchors.topMargin: 24
            spacing: 0

            // Brand row
            Item {
                x: 4
                width: parent.width - 4
                height: Math.max(brandLogo.height, brandName.implicitHeight)

                RoundedImage {
                    id: brandLogo

                    objectName: "brandLogo"
                    y: Math.round((parent.height - height) / 2)
                    width: 30
                    height: 30
                    source: "qrc:/Velmora/assets/logo.png"
                    radius: 8
                }
                Text {
                    id: brandName

                    objectName: "brandName"
                    y: Math.round((parent.height - height) / 2)
                    x: brandLogo.width + 10
                    textFormat: Text.PlainText
                    text: "Velmora VPN"
                    color: Theme.text
                    font.pixelSize: Theme.fontLarge
                    font.bold: true
                }
            }
            Gap {
                height: 20
            }

            Rectangle {
                width: parent.width
                height: 1
                color: Theme.divider
            }
            Gap {
                height: 16
            }

            NavItem {
                objectName: "navVpn"
                width: parent.width
                icon: "shieldOutline"
                selectedIcon: "shield"
                label: "VPN"
                selected: sidebar.section === WindowsShellState.Vpn
                onTapped: sidebar.selected(WindowsShellState.Vpn)
            }
            Gap {}
            NavItem {
                objectName: "navServers"
                width: parent.width
                icon: "globeOutline"
                selectedIcon: "globe"
                label: VelmoraApp.strings.selectServer
                selected: sidebar.section === WindowsShellState.Servers
                onTapped: sidebar.selected(WindowsShellState.Servers)
            }
            Gap {}
            NavItem {
                objectName: "navSettings"
                width: parent.width
                icon: "gearOutline"
                selectedIcon: "gear"
                label: VelmoraApp.strings.settings
                selected: sidebar.section === WindowsShellState.Settings
                onTapped: sidebar.selected(WindowsShellState.Settings)
            }
            Gap {}
            NavItem {
                objectName: "navAccount"
                width: parent.width
                icon: "personOutline"
                selectedIcon: "person"
                label: VelmoraApp.strings.account
                selected: sidebar.section === WindowsShellState.Account
                onTapped: sidebar.selected(WindowsShellState.Account)
            }
        }

        Column {
            anchors.left: parent.left
            anchors.right: parent.right
            anchors.bottom: parent.bottom
            anchors.leftMargin: 16
            anchors.rightMargin: 16
            anchors.bottomMargin: 20
            spacing: 0

            StatusPill {
                objectName: "statusPill"
                width: Math.ceil(implicitWidth) // whole pixels, so its text is not drawn blurred
                text: shellState.statusText
                tint: shellState.statusColor
                fill: shellState.statusFill
                edge: shellState.statusBorder
            }
            Gap {
                visible: userRow.visible
                height: 12
            }

            // Only while a user is signed in.
            Item {
                id: userRow

                objectName: "userRow"
                visible: VelmoraApp.auth.hasUser
                x: 4
                width: parent.width - 4
                height: Math.max(userIcon.height, userEmail.implicitHeight,
                                 userCrown.visible ? userCrown.height : 0)

                ShellIcon {
                    id: userIcon

                    y: Math.round((parent.height - height) / 2)
                    width: 18
                    height: 18
                    name: "accountCircle"
                    color: Theme.dimText
                }
                Text {
                    id: userEmail

                    objectName: "userEmail"
                    y: Math.round((parent.height - height) / 2)
                    x: userIcon.width + 8
                    width: parent.width - x - (userCrown.visible ? userCrown.width + 8 : 0)
                    textFormat: Text.PlainText
                    text: VelmoraApp.auth.user.email
                    color: Theme.mutedText
                    font.pixelSize: Theme.fontCaption
                    elide: Text.ElideRight
                    maximumLineCount: 1
                }
                ShellIcon {
                    id: userCrown

                    objectName: "userCrown"
                    visible: VelmoraApp.auth.user.isPremium
                    y: Math.round((parent.height - height) / 2)
                    anchors.right: parent.right
                    width: 14
                    height: 14
                    name: "crown"
                    color: Theme.premium
                }
            }
        }
    }

    // Space between the sidebar's rows: 4 unless said.
    component Gap: Item {
        width: 1
        height: 4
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

        ShellIcon {
            id: navIcon

            anchors.left: parent.left
            anchors.leftMargin: 12
            y: Math.round((parent.height - height) / 2)
            width: 20
            height: 20
            name: navItem.selected ? navItem.selectedIcon : navItem.icon
            color: navItem.selected ? Theme.accent : Theme.mutedText
        }
        Text {
            id: navLabel

            objectName: navItem.objectName + "Label"
            anchors.left: navIcon.right
            anchors.leftMargin: 12
            anchors.right: parent.right
            anchors.rightMargin: 12
            y: Math.round((parent.height - height) / 2)
            textFormat: Text.PlainText
            text: navItem.label
            wrapMode: Text.Wrap
            color: navItem.selected ? Theme.accent : Theme.secondaryText
            font.pixelSize: Theme.fontBody
            font.weight: navItem.selected ? Font.DemiBold : Font.Normal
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
