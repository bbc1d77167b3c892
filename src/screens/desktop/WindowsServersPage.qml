import QtQuick
import QtQuick.Controls
import QtQuick.Controls.Material
import Velmora

// _WindowsServersPage: the catalogue with its measured latencies, a best-server tile, a search
// field, and a tap that connects to (or switches to) the server. Premium servers are offered
// like any other here; the plan is the controller's and the backend's business.
Item {
    id: page

    objectName: "windowsServersPage"

    // Run after the user chose a server; the shell then shows the VPN home page.
    signal serverChosen

    // _connectTo: nothing is waited for; the VPN home page follows the connection.
    function connectTo(server) {
        serverModel.connectTo(server, VelmoraApp.settings);
        page.serverChosen();
    }

    // The search text lives in the model (_WindowsServersPageState), made afresh with the page.
    ServerListModel {
        id: serverModel

        objectName: "serversPageModel"
        screen: ServerListModel.ServersPage
        vpn: VelmoraApp.vpn
        strings: VelmoraApp.strings
        searchText: searchBox.text
    }

    // Each opening of the section fetches the catalogue again, once the page is on screen.
    readonly property var hostWindow: Window.window
    onHostWindowChanged: serverModel.reloadAfterFirstFrame(hostWindow)
    Component.onCompleted: serverModel.reloadAfterFirstFrame(hostWindow)

    Item {
        id: header

        x: 24
        y: 24
        width: page.width - 48
        height: 40

        Text {
            anchors.verticalCenter: parent.verticalCenter
            textFormat: Text.PlainText
            text: VelmoraApp.strings.selectServer
            color: Theme.text
            font.pixelSize: Theme.fontPageTitle
            font.bold: true
        }

        MaterialIcon {
            objectName: "serversPageRefresh"
            anchors.right: parent.right
            anchors.verticalCenter: parent.verticalCenter
            width: 40
            height: 40
            name: "refresh"
            size: 22
            color: Theme.mutedText

            TapTarget {
                objectName: "serversPageRefreshTarget"
                anchors.fill: parent
                ringRadius: width / 2
                Accessible.name: VelmoraApp.strings.refresh
                onClicked: serverModel.reload()
            }
        }
    }

    SearchBar {
        id: searchBox

        x: 24
        y: header.y + header.height + 16
        width: page.width - 48
        hint: VelmoraApp.strings.searchServer
        fieldObjectName: "serversPageSearch"
    }

    Item {
        id: body

        x: 24
        y: searchBox.y + searchBox.height + 16
        width: page.width - 48
        height: page.height - y

        BusyIndicator {
            objectName: "serversPageSpinner"
            anchors.centerIn: parent
            visible: serverModel.loading
            running: visible
            Material.accent: Theme.accent
        }

        ListView {
            id: list

            objectName: "serversPageList"
            anchors.fill: parent
            visible: !serverModel.loading
            clip: true
            model: serverModel
            reuseItems: true
            boundsBehavior: Flickable.StopAtBounds
            header: serverModel.searchText === "" ? bestHeader : null
            ScrollBar.vertical: ScrollBar {}

            delegate: WinServerTile {
                width: ListView.view.width
                catalogue: serverModel
                onChosen: server => page.connectTo(server)
            }
        }
    }

    Component {
        id: bestHeader

        WinBestTile {
            width: ListView.view ? ListView.view.width : 0
            catalogue: serverModel
            onChosen: server => page.connectTo(server)
        }
    }

    // _activeBadge
    // _WinBestTile: the server with the lowest measured latency, connected to in one tap.
    component WinBestTile: Item {
        id: best

        property ServerListModel catalogue
        signal chosen(var server)

        objectName: "winBestTile"
        implicitHeight: card.height + 10

        Rectangle {
            id: card

            width: parent.width
            height: 64
            radius: Theme.radiusTile
            border.width: 1
            border.color: Theme.alpha(Theme.accent, 0.4)
            gradient: Gradient {
                orientation: Gradient.Horizontal
                GradientStop { position: 0; color: Theme.highlightFrom }
                GradientStop { position: 1; color: Theme.highlightTo }
            }

            Rectangle {
                id: bolt

                x: 14
                anchors.verticalCenter: parent.verticalCenter
                width: 36
                height: 36
                radius: 8
                color: Theme.alpha(Theme.accent, 0.15)

                MaterialIcon {
                    anchors.centerIn: parent
                    name: "bolt"
                    size: 20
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
                    font.pixelSize: Theme.fontBody
                    font.bold: true
                    elide: Text.ElideRight
                }
                Text {
                    objectName: "winBestSubtitle"
                    width: parent.width
                    textFormat: Text.PlainText
                    text: best.catalogue.bestSubtitle
                    color: Theme.subtitleText
                    font.pixelSize: Theme.fontSmall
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
                    objectName: "winBestSpinner"
                    visible: !best.catalogue.bestActive && best.catalogue.bestSpinner
                    color: Theme.accent
                }
                Text {
                    objectName: "winBestPing"
                    visible: !best.catalogue.bestActive && !best.catalogue.bestSpinner
                    textFormat: Text.PlainText
                    text: best.catalogue.bestPingText
                    color: Theme.accent
                    font.pixelSize: Theme.fontDetail
                    font.bold: true
                }
            }

            TapTarget {
                objectName: "winBestTarget"
                anchors.fill: parent
                enabled: best.catalogue.bestTappable
                ringRadius: card.radius
                Accessible.name: best.catalogue.bestAccessibleName
                onClicked: best.chosen(best.catalogue.bestServer)
            }
        }
    }

    // _WinServerTile: one server, its place, load dot and latency.
    component WinServerTile: Item {
        id: tile

        required property var server
        required property var serverId
        required property string name
        required property string place
        required property string flag
        required property string pingText
        required property color pingColor
        required property color loadColor
        required property bool selected
        required property bool active
        required property bool dimmed
        required property int tapAction
        required property string accessibleName
        property ServerListModel catalogue
        signal chosen(var server)

        objectName: "winServerTile_" + serverId
        implicitHeight: card.height + 8

        Rectangle {
            id: card

            width: parent.width
            height: 60
            radius: Theme.radiusTile
            opacity: tile.dimmed ? 0.45 : 1
            color: tile.selected ? Theme.alpha(Theme.accent, 0.1) : Theme.card
            border.width: 1
            border.color: tile.selected ? Theme.accent : Theme.cardBorder

            FlagGlyph {
                id: flagText

                x: 14
                anchors.verticalCenter: parent.verticalCenter
                text: tile.flag
                pixelSize: 26
            }

            Column {
                anchors.left: flagText.right
                anchors.leftMargin: 12
                anchors.right: right.left
                anchors.rightMargin: 12
                anchors.verticalCenter: parent.verticalCenter
                spacing: 2

                Text {
                    width: parent.width
                    textFormat: Text.PlainText
                    text: tile.name
                    color: Theme.text
                    font.pixelSize: Theme.fontBody
                    font.weight: Font.DemiBold
                    elide: Text.ElideRight
                }
                Text {
                    width: parent.width
                    textFormat: Text.PlainText
                    text: tile.place
                    color: Theme.mutedText
                    font.pixelSize: Theme.fontSmall
                    elide: Text.ElideRight
                }
            }

            Row {
                id: right

                anchors.right: parent.right
                anchors.rightMargin: 14
                anchors.verticalCenter: parent.verticalCenter

                // Made for the one tile that needs it: a list shows many tiles at once.
                Loader {
                    active: tile.active
                    visible: active
                    sourceComponent: ActiveBadge {
                        label: tile.catalogue ? tile.catalogue.activeBadge : ""
                    }
                }
                Row {
                    visible: !tile.active
                    spacing: 8

                    Rectangle {
                        anchors.verticalCenter: parent.verticalCenter
                        width: 8
                        height: 8
                        radius: 4
                        color: tile.loadColor
                    }
                    Text {
                        objectName: "winServerPing"
                        textFormat: Text.PlainText
                        text: tile.pingText
                        color: tile.pingColor
                        font.pixelSize: Theme.fontSmall
                    }
                }
            }

            TapTarget {
                objectName: "winServerTarget_" + tile.serverId
                anchors.fill: parent
                enabled: tile.tapAction === ServerListModel.Choose
                ringRadius: card.radius
                Accessible.name: tile.accessibleName
                onClicked: tile.chosen(tile.server)
            }
        }
    }
}
