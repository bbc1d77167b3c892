import QtQuick
import QtQuick.Controls
import Velmora

// _WindowsVpnPage: where the user connects and disconnects. From top to bottom: the stage
// badge, the connect button, the connection's error, its traffic while connected and the
// selected server. The shell makes the page afresh on every return to it; each new page asks
// the controller for its start-up work after its first frame (re-attach to a tunnel left up,
// then the automatic connect).
Item {
    id: page

    objectName: "windowsVpnPage"

    // Where the page pushes the server list and the plans screen.
    property StackView stack

    // _WindowsVpnPageState
    VpnPageState {
        id: pageState

        objectName: "vpnPageState"
        vpn: VelmoraApp.vpn
        auth: VelmoraApp.auth
        settings: VelmoraApp.settings
        strings: VelmoraApp.strings

        // The full-window screens are named by file, so their types load when first pushed
        // rather than with the page.
        onPlansRequested: {
            if (page.stack)
                page.stack.push(Qt.resolvedUrl("../PaywallScreen.qml"));
        }
        onServerListRequested: purpose => {
            if (!page.stack)
                return;
            pageState.watchServerList(page.stack.push(Qt.resolvedUrl("../ServerListScreen.qml")),
                                      purpose);
        }
    }

    Component.onCompleted: pageState.startUpAfterFirstFrame(page)

    Flickable {
        id: scroller

        objectName: "vpnPageScroller"
        anchors.fill: parent
        contentWidth: width
        contentHeight: Math.max(height, column.implicitHeight + 64)
        boundsBehavior: Flickable.StopAtBounds
        clip: true

        ScrollBar.vertical: ScrollBar {}

        // Stacked rather than laid out: the page is shown for as long as the client runs, and
        // the layouts module would stay loaded for it. Items sit on whole pixels and take whole
        // sizes, as a layout places them: text put at half a pixel is drawn a pixel off.
        Column {
            id: column

            // Centred both ways while it fits; from 32 below the top when it scrolls.
            width: Math.min(440, scroller.width)
            x: (scroller.width - width) / 2
            y: Math.max(32, (scroller.height - implicitHeight) / 2)
            spacing: 0

            StatusBadge {
                objectName: "vpnStatusBadge"
                width: Math.ceil(implicitWidth)
                height: Math.ceil(implicitHeight)
                x: Math.round((column.width - width) / 2)
                tint: pageState.badgeColor
                label: pageState.badgeText
            }
            Gap {
                height: 40
            }

            ConnectButton {
                objectName: "connectButton"
                x: Math.round((column.width - width) / 2)
                tint: pageState.buttonColor
                connected: pageState.connected
                busy: pageState.busy
                spinning: pageState.spinning
                caption: pageState.caption
                onTapped: pageState.tapConnect()
            }
            Gap {
                height: 40
            }

            ErrorBanner {
                id: errorBanner

                objectName: "errorBanner"
                visible: pageState.errorMessage !== ""
                width: column.width
                height: Math.ceil(implicitHeight)
                message: pageState.errorMessage
                onDismissed: VelmoraApp.vpn.clearError()
            }
            Gap {
                visible: errorBanner.visible
                height: 20
            }

            TrafficCard {
                id: trafficCard

                objectName: "trafficCard"
                visible: pageState.connected
                width: column.width
                height: Math.ceil(implicitHeight)
            }
            Gap {
                visible: trafficCard.visible
                height: 20
            }

            ServerCard {
                objectName: "serverCard"
                width: column.width
                height: Math.ceil(implicitHeight)
                hasServer: pageState.hasServer
                flag: pageState.serverFlag
                name: pageState.serverName
                detail: pageState.serverDetail
                accessibleName: pageState.serverAccessibleName
                connected: pageState.connected
                onTapped: pageState.tapServerCard()
            }
        }
    }

    // Space between the page's blocks.
    component Gap: Item {
        width: 1
    }

    // _StatusBadge: a pill in the stage's colour with a dot and the stage's word.
    component StatusBadge: Rectangle {
        id: badge

        property color tint
        property string label

        implicitWidth: badgeRow.implicitWidth + 32
        implicitHeight: badgeRow.implicitHeight + 14
        radius: height / 2
        // Changes by itself: a screen reader hears each new stage (a name change).
        Accessible.role: Accessible.StaticText
        Accessible.name: badge.label
        color: Theme.alpha(tint, 0.15)
        border.width: 1
        border.color: Theme.alpha(tint, 0.40)

        Row {
            id: badgeRow

            anchors.centerIn: parent
            spacing: 8

            Rectangle {
                objectName: "vpnStatusBadgeDot"
                anchors.verticalCenter: parent.verticalCenter
                width: 8
                height: 8
                radius: 4
                color: badge.tint
            }
            Text {
                objectName: "vpnStatusBadgeText"
                anchors.verticalCenter: parent.verticalCenter
                textFormat: Text.PlainText
                text: badge.label
                color: badge.tint
                font.pixelSize: Theme.fontSmall
                font.bold: true
                font.letterSpacing: 1.4
            }
        }
    }

    // _ConnectButton: halo, activity arc, glowing disk with the power symbol and the caption.
    // Never disabled: every tap goes to the page's rule. Breathes (_pulse) while connected;
    // the arc turns (_spin) while connecting and stands still while disconnecting.
    component ConnectButton: Item {
        id: button

        property color tint
        property bool connected
        property bool busy
        property bool spinning
        property string caption

        signal tapped

        implicitWidth: 180
        implicitHeight: 180
        scale: connected ? 0.95 + 0.05 * breath.pulse : 1

        // _pulse
        BreathPulse {
            id: breath

            running: button.connected
        }

        // Halo
        Rectangle {
            objectName: "connectHalo"
            anchors.centerIn: parent
            width: 180
            height: 180
            radius: 90
            color: Theme.alpha(button.tint, 0.08)
            border.width: 1
            border.color: Theme.alpha(button.tint, 0.20)
        }

        // _ArcPainter, turned by a transform so that it never repaints for the motion.
        ConnectArc {
            id: arc

            objectName: "connectArc"
            anchors.centerIn: parent
            // A 160 circle with the 3-wide stroke fully inside the item.
            width: 163
            height: width
            visible: button.busy
            color: button.tint

            // _spin: a turn every three seconds; back at angle 0 when it stops.
            RotationAnimator on rotation {
                id: spin

                objectName: "connectSpin"
                from: 0
                to: 360
                duration: 3000
                loops: Animation.Infinite
                running: button.spinning
                onRunningChanged: {
                    if (!running)
                        arc.rotation = 0;
                }
            }
        }

        ConnectDisk {
            objectName: "connectDisk"
            anchors.centerIn: parent
            diameter: 140
            color: button.tint
        }

        Column {
            anchors.centerIn: parent
            spacing: 6

            PowerSymbol {
                objectName: "connectPower"
                anchors.horizontalCenter: parent.horizontalCenter
                width: 42
                height: 42
                color: Theme.text
                filled: button.connected
            }
            Text {
                objectName: "connectCaption"
                anchors.horizontalCenter: parent.horizontalCenter
                textFormat: Text.PlainText
                text: button.caption
                horizontalAlignment: Text.AlignHCenter
                color: Theme.captionText
                font.pixelSize: 10
                font.weight: Font.DemiBold
            }
        }

        TapTarget {
            objectName: "connectButtonTarget"
            anchors.fill: parent
            ringRadius: width / 2
            Accessible.name: button.caption.replace("\n", " ")
            onClicked: button.tapped()
        }
    }

    // _ErrorBanner: the controller's message with a close cross.
    component ErrorBanner: Rectangle {
        id: banner

        property string message

        signal dismissed

        implicitHeight: bannerRow.implicitHeight + 24
        radius: Theme.radiusTile
        color: Theme.alpha(Theme.error, 0.10)
        // Comes and changes by itself: read out when its message changes.
        Accessible.role: Accessible.AlertMessage
        Accessible.name: banner.message
        border.width: 1
        border.color: Theme.alpha(Theme.error, 0.30)

        Item {
            id: bannerRow

            anchors.fill: parent
            anchors.leftMargin: 14
            anchors.rightMargin: 14
            implicitHeight: Math.max(bannerIcon.height, Math.ceil(bannerText.implicitHeight),
                                     bannerClose.height)

            MaterialIcon {
                id: bannerIcon

                width: Math.ceil(implicitWidth)
                height: Math.ceil(implicitHeight)
                y: Math.round((parent.height - height) / 2)
                name: "error_outline"
                size: 18
                color: Theme.error
            }
            Text {
                id: bannerText

                objectName: "errorBannerText"
                x: bannerIcon.width + 10
                width: bannerClose.x - 10 - x
                y: Math.round((parent.height - height) / 2)
                textFormat: Text.PlainText
                text: banner.message
                wrapMode: Text.Wrap
                color: Theme.secondaryText
                font.pixelSize: Theme.fontDetail
            }
            MaterialIcon {
                id: bannerClose

                objectName: "errorBannerClose"
                width: Math.ceil(implicitWidth)
                height: Math.ceil(implicitHeight)
                x: parent.width - width
                y: Math.round((parent.height - height) / 2)
                name: "close"
                size: 18
                color: Theme.dimText

                TapTarget {
                    // A finger-sized target around the small cross.
                    objectName: "errorBannerCloseTarget"
                    anchors.centerIn: parent
                    width: 32
                    height: 32
                    ringRadius: width / 2
                    Accessible.name: VelmoraApp.strings.close
                    onClicked: banner.dismissed()
                }
            }
        }
    }

    // _TrafficCard: download, duration and upload of the running connection.
    component TrafficCard: Rectangle {
        implicitHeight: statsRow.implicitHeight + 32
        radius: Theme.radiusCard
        color: Theme.card
        border.width: 1
        border.color: Theme.alpha(Theme.accent, 0.20)

        // Three equal columns between two one-pixel rules, their edges on whole pixels.
        Item {
            id: statsRow

            readonly property real share: (width - 2) / 3

            anchors.fill: parent
            anchors.margins: 16
            implicitHeight: Math.max(40, Math.ceil(down.implicitHeight),
                                     Math.ceil(duration.implicitHeight),
                                     Math.ceil(up.implicitHeight))

            Stat {
                id: down

                valueName: "trafficDown"
                width: Math.round(statsRow.share)
                icon: "arrow_downward"
                value: VelmoraApp.vpn.trafficDown
                label: VelmoraApp.strings.download
                tint: Theme.accent
            }
            Rule {
                x: Math.round(statsRow.share)
            }
            Stat {
                id: duration

                valueName: "trafficDuration"
                x: Math.round(statsRow.share + 1)
                width: Math.round(2 * statsRow.share + 1) - x
                icon: "access_time"
                value: VelmoraApp.vpn.duration
                label: VelmoraApp.strings.duration
                tint: Theme.secondaryText
            }
            Rule {
                x: Math.round(2 * statsRow.share + 1)
            }
            Stat {
                id: up

                valueName: "trafficUp"
                x: Math.round(2 * statsRow.share + 2)
                width: statsRow.width - x
                icon: "arrow_upward"
                value: VelmoraApp.vpn.trafficUp
                label: VelmoraApp.strings.upload
                tint: Theme.info
            }
        }
    }

    component Rule: Rectangle {
        width: 1
        height: 40
        y: Math.round((parent.height - height) / 2)
        color: Theme.divider
    }

    // _Stat: one column of the traffic card.
    component Stat: Column {
        id: stat

        property string icon
        property string value
        property string label
        property color tint
        property string valueName

        height: Math.ceil(implicitHeight)
        y: Math.round((parent.height - height) / 2)
        spacing: 0

        MaterialIcon {
            anchors.horizontalCenter: parent.horizontalCenter
            name: stat.icon
            size: 16
            color: stat.tint
        }
        Item {
            width: 1
            height: 4
        }
        Text {
            objectName: stat.valueName
            anchors.horizontalCenter: parent.horizontalCenter
            textFormat: Text.PlainText
            text: stat.value
            color: Theme.text
            font.pixelSize: Theme.fontDetail
            font.bold: true
        }
        Text {
            objectName: stat.valueName + "Label"
            anchors.horizontalCenter: parent.horizontalCenter
            textFormat: Text.PlainText
            text: stat.label
            color: Theme.dimText
            font.pixelSize: Theme.fontCaption
        }
    }

    // _ServerCard: the selected server, or an invitation to choose one; a tap opens the list.
    component ServerCard: Rectangle {
        id: card

        property bool hasServer
        property string flag
        property string name
        property string detail
        property string accessibleName
        property bool connected

        signal tapped

        implicitHeight: cardRow.implicitHeight + 32
        radius: Theme.radiusCard
        color: cardArea.containsMouse ? Qt.lighter(Theme.card, 1.15) : Theme.card
        border.width: 1
        border.color: Theme.divider

        Item {
            id: cardRow

            anchors.fill: parent
            anchors.margins: 16
            implicitHeight: Math.max(flagBox.height, cardTexts.height, cardTrailing.height)

            Rectangle {
                id: flagBox

                width: 42
                height: 42
                y: Math.round((parent.height - height) / 2)
                radius: Theme.radiusBox
                color: Theme.hover

                Text {
                    objectName: "serverCardFlag"
                    anchors.centerIn: parent
                    visible: card.hasServer
                    textFormat: Text.PlainText
                    text: card.flag
                    font.pixelSize: 22
                }
                MaterialIcon {
                    objectName: "serverCardGlobe"
                    anchors.centerIn: parent
                    visible: !card.hasServer
                    name: "public"
                    size: 22
                    color: Theme.dimText
                }
            }
            Column {
                id: cardTexts

                x: flagBox.width + 14
                width: cardTrailing.x - 8 - x
                height: Math.ceil(implicitHeight)
                y: Math.round((parent.height - height) / 2)
                spacing: 2

                Text {
                    objectName: "serverCardName"
                    width: parent.width
                    height: Math.ceil(implicitHeight)
                    textFormat: Text.PlainText
                    text: card.name
                    color: Theme.text
                    font.pixelSize: Theme.fontLarge
                    font.weight: Font.DemiBold
                    elide: Text.ElideRight
                }
                Text {
                    objectName: "serverCardDetail"
                    width: parent.width
                    height: Math.ceil(implicitHeight)
                    textFormat: Text.PlainText
                    text: card.detail
                    color: Theme.dimText
                    font.pixelSize: Theme.fontSmall
                    elide: Text.ElideRight
                }
            }
            MaterialIcon {
                id: cardTrailing

                objectName: "serverCardTrailing"
                width: Math.ceil(implicitWidth)
                height: Math.ceil(implicitHeight)
                x: parent.width - width
                y: Math.round((parent.height - height) / 2)
                name: card.connected ? "swap_horiz" : "chevron_right"
                size: 22
                color: card.connected ? Theme.alpha(Theme.accent, 0.70)
                                           : Theme.dimText
            }
        }

        TapTarget {
            id: cardArea

            objectName: "serverCardTarget"
            anchors.fill: parent
            hoverEnabled: true
            ringRadius: card.radius
            Accessible.name: card.accessibleName
            onClicked: card.tapped()
        }
    }
}
