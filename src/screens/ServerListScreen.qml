import QtQuick
import QtQuick.Controls
import QtQuick.Controls.Material
import Velmora

// ServerListScreen: picks a server and hands it back to whoever pushed the screen. Shows the
// account's plan (premium badges, padlocks and the premium notice for free accounts), a load
// word and a coloured latency per server, and messages for an empty catalogue or search. It
// never connects by itself.
Rectangle {
    id: screen

    objectName: "serverListScreen"
    color: Theme.background

    // Emitted once when the screen closes: the chosen server, or undefined.
    signal finished(var server)

    property bool _closed: false

    function close(server) {
        if (screen._closed)
            return;
        screen._closed = true;
        screen.finished(server);
        screen.StackView.view.pop();
    }

    // _ServerListScreenState: the search text lives in the model, made with the screen.
    ServerListModel {
        id: serverModel

        objectName: "serverListModel"
        screen: ServerListModel.ServerList
        vpn: VelmoraApp.vpn
        auth: VelmoraApp.auth
        strings: VelmoraApp.strings
        searchText: searchBar.text
    }

    // Each opening fetches the catalogue again, once the screen is on screen.
    readonly property var hostWindow: Window.window
    onHostWindowChanged: serverModel.reloadAfterFirstFrame(hostWindow)
    Component.onCompleted: serverModel.reloadAfterFirstFrame(hostWindow)

    Rectangle {
        id: topBar

        width: parent.width
        height: 56
        color: Theme.card

        MaterialIcon {
            id: back

            objectName: "serverListBack"
            x: 8
            anchors.verticalCenter: parent.verticalCenter
            width: 40
            height: 40
            name: "arrow_back"
            size: 24
            color: Theme.text

            TapTarget {
                objectName: "serverListBackTarget"
                anchors.fill: parent
                ringRadius: width / 2
                Accessible.name: VelmoraApp.strings.back
                onClicked: screen.close(undefined)
            }
        }

        Text {
            anchors.left: back.right
            anchors.leftMargin: 12
            anchors.verticalCenter: parent.verticalCenter
            textFormat: Text.PlainText
            text: VelmoraApp.strings.selectServer
            color: Theme.text
            font.pixelSize: 20
            font.bold: true
        }

        MaterialIcon {
            objectName: "serverListRefresh"
            anchors.right: parent.right
            anchors.rightMargin: 8
            anchors.verticalCenter: parent.verticalCenter
            width: 40
            height: 40
            name: "refresh"
            size: 24
            color: Theme.secondaryText

            TapTarget {
                objectName: "serverListRefreshTarget"
                anchors.fill: parent
                ringRadius: width / 2
                Accessible.name: VelmoraApp.strings.refresh
                onClicked: serverModel.reload()
            }
        }
    }

    SearchBar {
        id: searchBar

        x: 16
        y: topBar.height + 16
        width: parent.width - 32
        hint: VelmoraApp.strings.searchServer
        fieldObjectName: "serverListSearch"
    }

    Item {
        id: body

        y: searchBar.y + searchBar.height + 16
        width: parent.width
        height: parent.height - y

        // 1. loading
        BusyIndicator {
            objectName: "serverListSpinner"
            anchors.centerIn: parent
            visible: serverModel.loading
            running: visible
            Material.accent: Theme.accent
        }

        // 2. nothing in the catalogue
        EmptyState {
            objectName: "serverListEmpty"
            anchors.fill: parent
            visible: !serverModel.loading && serverModel.catalogueEmpty
            message: serverModel.emptyMessage
            onRetry: serverModel.reload()
        }

        // 3. nothing matches the search
        Text {
            objectName: "serverListNoMatch"
            anchors.centerIn: parent
            visible: !serverModel.loading && !serverModel.catalogueEmpty && serverModel.count === 0
            textFormat: Text.PlainText
            text: VelmoraApp.strings.noServersMatch
            color: Theme.mutedText
            font.pixelSize: Theme.fontBody
        }

        // 4. the list
        ListView {
            objectName: "serverListList"
            anchors.fill: parent
            anchors.leftMargin: 16
            anchors.rightMargin: 16
            topMargin: 8
            bottomMargin: 8
            visible: !serverModel.loading && serverModel.count > 0
            clip: true
            model: serverModel
            reuseItems: true
            boundsBehavior: Flickable.StopAtBounds
            header: serverModel.searchText === "" ? bestHeader : null
            ScrollBar.vertical: ScrollBar {}

            delegate: ServerTile {
                width: ListView.view.width
                catalogue: serverModel
                onChosen: server => screen.close(server)
                onPremiumRequested: premiumDialog.open()
            }
        }
    }

    Component {
        id: bestHeader

        BestServerTile {
            width: ListView.view ? ListView.view.width : 0
            catalogue: serverModel
            onChosen: server => screen.close(server)
        }
    }

    Component {
        id: paywall

        PaywallScreen {}
    }

    // _showPremiumDialog: the fixed Spanish notice, whatever the language, but for Cancel.
    ModalDialog {
        id: premiumDialog

        objectName: "premiumDialog"
        width: Math.min(420, parent ? parent.width - 48 : 420)
        padding: 24
        topPadding: 8

        header: Row {
            padding: 24
            bottomPadding: 8
            spacing: 8

            ShellIcon {
                anchors.verticalCenter: parent.verticalCenter
                width: 22
                height: 22
                name: "crown"
                color: Theme.accent
            }
            Text {
                objectName: "premiumDialogTitle"
                anchors.verticalCenter: parent.verticalCenter
                textFormat: Text.PlainText
                text: serverModel.premiumTitle
                color: Theme.text
                font.pixelSize: 17
            }
        }

        contentItem: Text {
            objectName: "premiumDialogBody"
            textFormat: Text.PlainText
            text: serverModel.premiumBody
            color: Theme.secondaryText
            font.pixelSize: Theme.fontBody
            lineHeight: 1.5
            wrapMode: Text.Wrap
        }

        footer: Row {
            layoutDirection: Qt.RightToLeft
            padding: 16
            spacing: 8

            Button {
                id: plansButton

                objectName: "premiumDialogPlans"
                text: serverModel.premiumPlans
                flat: true
                EnterKey.clicks: true
                background: Rectangle {
                    implicitWidth: 110
                    implicitHeight: 40
                    radius: 9
                    color: Theme.accent

                    FocusRing {
                        shown: plansButton.visualFocus
                        targetRadius: parent.radius
                    }
                }
                contentItem: Text {
                    textFormat: Text.PlainText
                    text: serverModel.premiumPlans
                    color: Theme.onAccent
                    font.pixelSize: Theme.fontBody
                    font.bold: true
                    horizontalAlignment: Text.AlignHCenter
                    verticalAlignment: Text.AlignVCenter
                }
                onClicked: {
                    premiumDialog.close();
                    screen.StackView.view.push(paywall);
                }
            }
            Button {
                id: premiumCancel

                objectName: "premiumDialogCancel"
                text: VelmoraApp.strings.cancel
                flat: true
                EnterKey.clicks: true
                Material.foreground: Theme.mutedText
                onClicked: premiumDialog.close()
            }
        }
    }

    // _EmptyState
    component EmptyState: Item {
        id: empty

        property string message
        signal retry

        Column {
            anchors.centerIn: parent
            width: parent.width - 64
            spacing: 0

            MaterialIcon {
                anchors.horizontalCenter: parent.horizontalCenter
                name: "cloud_off"
                size: 64
                color: Theme.faint
            }
            Item {
                width: 1
                height: 16
            }
            Text {
                objectName: "serverListEmptyMessage"
                width: parent.width
                textFormat: Text.PlainText
                text: empty.message
                color: Theme.mutedText
                font.pixelSize: Theme.fontBody
                horizontalAlignment: Text.AlignHCenter
                wrapMode: Text.Wrap
            }
            Item {
                width: 1
                height: 24
            }
            Rectangle {
                objectName: "serverListEmptyRetry"
                anchors.horizontalCenter: parent.horizontalCenter
                width: retryRow.implicitWidth + 40
                height: 40
                radius: Theme.radiusBox
                color: retryArea.pressed ? Qt.darker(Theme.accent, 1.1) : Theme.accent

                Row {
                    id: retryRow

                    anchors.centerIn: parent
                    spacing: 8

                    MaterialIcon {
                        anchors.verticalCenter: parent.verticalCenter
                        name: "refresh"
                        size: 18
                        color: Theme.onAccent
                    }
                    Text {
                        anchors.verticalCenter: parent.verticalCenter
                        textFormat: Text.PlainText
                        text: VelmoraApp.strings.retry
                        color: Theme.onAccent
                        font.pixelSize: Theme.fontBody
                        font.bold: true
                    }
                }

                TapTarget {
                    id: retryArea

                    anchors.fill: parent
                    ringRadius: parent.radius
                    Accessible.name: VelmoraApp.strings.retry
                    onClicked: empty.retry()
                }
            }
        }
    }

    // The green badge of the connected server.
    // _BestServerTile: returned without a plan check, premium or not.
    component BestServerTile: Item {
        id: best

        property ServerListModel catalogue
        signal chosen(var server)

        objectName: "bestServerTile"
        implicitHeight: card.height + 12

        Rectangle {
            id: card

            width: parent.width
            height: 68
            radius: 14
            border.width: 1
            border.color: Theme.alpha(Theme.accent, 0.5)
            gradient: Gradient {
                orientation: Gradient.Horizontal
                GradientStop { position: 0; color: Theme.highlightFrom }
                GradientStop { position: 1; color: Theme.highlightTo }
            }

            Rectangle {
                id: bolt

                x: 14
                anchors.verticalCenter: parent.verticalCenter
                width: 40
                height: 40
                radius: Theme.radiusBox
                color: Theme.alpha(Theme.accent, 0.15)

                MaterialIcon {
                    anchors.centerIn: parent
                    name: "bolt"
                    size: 22
                    color: Theme.accent
                }
            }

            Column {
                anchors.left: bolt.right
                anchors.leftMargin: 12
                anchors.right: trailing.left
                anchors.rightMargin: 12
                anchors.verticalCenter: parent.verticalCenter
                spacing: 2

                Text {
                    width: parent.width
                    textFormat: Text.PlainText
                    text: VelmoraApp.strings.bestServer
                    color: Theme.text
                    font.pixelSize: Theme.fontLarge
                    font.bold: true
                    elide: Text.ElideRight
                }
                Text {
                    objectName: "bestServerSubtitle"
                    width: parent.width
                    textFormat: Text.PlainText
                    text: best.catalogue.bestSubtitle
                    color: Theme.subtitleText
                    font.pixelSize: Theme.fontDetail
                    elide: Text.ElideRight
                }
            }

            Row {
                id: trailing

                anchors.right: parent.right
                anchors.rightMargin: 14
                anchors.verticalCenter: parent.verticalCenter

                ActiveBadge {
                    label: best.catalogue ? best.catalogue.activeBadge : ""
                    visible: best.catalogue.bestActive
                }
                SmallSpinner {
                    objectName: "bestServerSpinner"
                    visible: !best.catalogue.bestActive && best.catalogue.bestSpinner
                    color: Theme.accent
                }
                Text {
                    objectName: "bestServerPing"
                    visible: !best.catalogue.bestActive && !best.catalogue.bestSpinner
                    textFormat: Text.PlainText
                    text: best.catalogue.bestPingText
                    color: Theme.accent
                    font.pixelSize: Theme.fontDetail
                    font.bold: true
                }
            }

            TapTarget {
                objectName: "bestServerTarget"
                anchors.fill: parent
                enabled: best.catalogue.bestTappable
                ringRadius: card.radius
                Accessible.name: best.catalogue.bestAccessibleName
                onClicked: best.chosen(best.catalogue.bestServer)
            }
        }
    }

    // _ServerTile
    component ServerTile: Item {
        id: tile

        required property var server
        required property var serverId
        required property string name
        required property string place
        required property string flag
        required property bool premium
        required property string pingText
        required property color pingColor
        required property bool pingSpinner
        required property color loadColor
        required property string loadText
        required property bool selected
        required property bool active
        required property bool locked
        required property bool dimmed
        required property int tapAction
        required property string accessibleName
        property ServerListModel catalogue
        signal chosen(var server)
        signal premiumRequested

        objectName: "serverTile_" + serverId
        implicitHeight: card.height + 8

        Rectangle {
            id: card

            width: parent.width
            height: 68
            radius: Theme.radiusTile
            opacity: tile.dimmed ? 0.45 : 1
            color: tile.selected ? Theme.alpha(Theme.accent, 0.12) : Theme.card
            border.width: 1
            border.color: tile.selected ? Theme.accent
                        : tile.locked ? Theme.alpha(Theme.accent, 0.25)
                        : Theme.cardBorder

            Text {
                id: flagText

                x: 14
                anchors.verticalCenter: parent.verticalCenter
                textFormat: Text.PlainText
                text: tile.flag
                font.pixelSize: 28

                Rectangle {
                    objectName: "padlock"
                    visible: tile.locked
                    x: parent.width - width + 4
                    y: parent.height - height + 4
                    width: 16
                    height: 16
                    radius: 8
                    color: Theme.accent

                    MaterialIcon {
                        anchors.centerIn: parent
                        name: "lock"
                        size: 10
                        color: Theme.onAccent
                    }
                }
            }

            Column {
                anchors.left: flagText.right
                anchors.leftMargin: 14
                anchors.right: right.left
                anchors.rightMargin: 12
                anchors.verticalCenter: parent.verticalCenter
                spacing: 2

                Row {
                    width: parent.width
                    spacing: 6

                    Text {
                        id: nameText

                        width: Math.min(implicitWidth,
                                        parent.width - (badge.visible ? badge.width + 6 : 0))
                        textFormat: Text.PlainText
                        text: tile.name
                        color: tile.dimmed ? Theme.mutedText : Theme.text
                        font.pixelSize: Theme.fontLarge
                        font.weight: Font.DemiBold
                        elide: Text.ElideRight
                    }
                    Rectangle {
                        id: badge

                        objectName: "premiumBadge"
                        visible: tile.premium
                        anchors.verticalCenter: nameText.verticalCenter
                        width: badgeLabel.implicitWidth + 10
                        height: badgeLabel.implicitHeight + 4
                        radius: Theme.radiusBadge
                        color: Theme.alpha(Theme.accent, 0.15)
                        border.width: 1
                        border.color: Theme.alpha(Theme.accent, 0.4)

                        Text {
                            id: badgeLabel

                            anchors.centerIn: parent
                            textFormat: Text.PlainText
                            text: tile.catalogue ? tile.catalogue.premiumBadge : ""
                            color: Theme.accent
                            font.pixelSize: 9
                            font.weight: Font.ExtraBold
                            font.letterSpacing: 0.5
                        }
                    }
                }
                Text {
                    width: parent.width
                    textFormat: Text.PlainText
                    text: tile.place
                    color: Theme.mutedText
                    font.pixelSize: Theme.fontDetail
                    elide: Text.ElideRight
                }
            }

            Item {
                id: right

                anchors.right: parent.right
                anchors.rightMargin: 14
                anchors.verticalCenter: parent.verticalCenter
                width: tile.active ? activeBadge.width : Math.max(latency.width, load.width)
                height: tile.active ? activeBadge.height : latency.height + 4 + load.height

                ActiveBadge {
                    id: activeBadge

                    label: tile.catalogue ? tile.catalogue.activeBadge : ""
                    anchors.right: parent.right
                    visible: tile.active
                }
                Row {
                    id: latency

                    anchors.right: parent.right
                    visible: !tile.active
                    spacing: 4

                    MaterialIcon {
                        anchors.verticalCenter: parent.verticalCenter
                        name: "network_check"
                        size: 12
                        color: Theme.dimText
                    }
                    SmallSpinner {
                        anchors.verticalCenter: parent.verticalCenter
                        visible: tile.pingSpinner
                        implicitWidth: 10
                        implicitHeight: 10
                        color: tile.pingColor
                    }
                    Text {
                        objectName: "serverPing"
                        visible: !tile.pingSpinner
                        textFormat: Text.PlainText
                        text: tile.pingText
                        color: tile.pingColor
                        font.pixelSize: Theme.fontSmall
                    }
                }
                Row {
                    id: load

                    anchors.right: parent.right
                    anchors.bottom: parent.bottom
                    visible: !tile.active
                    spacing: 6

                    Rectangle {
                        anchors.verticalCenter: parent.verticalCenter
                        width: 8
                        height: 8
                        radius: 4
                        color: tile.loadColor
                    }
                    Text {
                        objectName: "serverLoad"
                        textFormat: Text.PlainText
                        text: tile.loadText
                        color: tile.loadColor
                        font.pixelSize: Theme.fontSmall
                        font.weight: Font.DemiBold
                    }
                }
            }

            TapTarget {
                objectName: "serverTarget_" + tile.serverId
                anchors.fill: parent
                enabled: tile.tapAction !== ServerListModel.NoAction
                ringRadius: card.radius
                Accessible.name: tile.accessibleName
                onClicked: {
                    if (tile.tapAction === ServerListModel.PremiumDialog)
                        tile.premiumRequested();
                    else
                        tile.chosen(tile.server);
                }
            }
        }
    }
}
