import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Velmora

// PaywallScreen: what premium adds, the two billing periods and the way to the subscription
// page on the website, where the buying happens. The screen keeps nothing and changes nothing
// in the client; it reads only the language, so it looks the same for every account. Pushed
// as a full page; its close cross takes it off the stack again.
Rectangle {
    id: screen

    objectName: "paywallScreen"
    color: Theme.background

    PaywallTexts {
        id: texts

        strings: VelmoraApp.strings
    }

    // Top bar: the close cross alone, no title, no shadow.
    Item {
        id: topBar

        anchors.left: parent.left
        anchors.right: parent.right
        anchors.top: parent.top
        height: 56

        Item {
            objectName: "paywallClose"
            anchors.left: parent.left
            anchors.leftMargin: 4
            anchors.verticalCenter: parent.verticalCenter
            width: 48
            height: 48

            Rectangle {
                anchors.fill: parent
                radius: width / 2
                color: Theme.alpha(Theme.text, closeArea.pressed ? 0.12 : (closeArea.containsMouse ? 0.06 : 0))
            }
            MaterialIcon {
                anchors.centerIn: parent
                name: "close"
                size: 24
                color: Theme.secondaryText
            }
            TapTarget {
                id: closeArea

                objectName: "paywallCloseTarget"
                anchors.fill: parent
                hoverEnabled: true
                ringRadius: width / 2
                Accessible.name: VelmoraApp.strings.close
                onClicked: screen.StackView.view.pop()
            }
        }
    }

    Flickable {
        id: scroller

        objectName: "paywallScroller"
        anchors.left: parent.left
        anchors.right: parent.right
        anchors.top: topBar.bottom
        anchors.bottom: parent.bottom
        contentWidth: width
        contentHeight: column.implicitHeight + 8 + 32
        boundsBehavior: Flickable.StopAtBounds
        clip: true

        ScrollBar.vertical: ScrollBar {}

        ColumnLayout {
            id: column

            x: 24
            y: 8
            width: scroller.width - 48
            spacing: 0

            Rectangle {
                Layout.alignment: Qt.AlignHCenter
                Layout.preferredWidth: 80
                Layout.preferredHeight: 80
                radius: 40
                color: Theme.alpha(Theme.premium, 0.15)

                MaterialIcon {
                    anchors.centerIn: parent
                    name: "workspace_premium"
                    size: 40
                    color: Theme.premium
                }
            }

            Text {
                objectName: "paywallTitle"
                Layout.fillWidth: true
                Layout.topMargin: 20
                textFormat: Text.PlainText
                text: "Velmora VPN Premium"
                horizontalAlignment: Text.AlignHCenter
                wrapMode: Text.Wrap
                color: Theme.text
                font.pixelSize: 24
                font.bold: true
            }

            Text {
                objectName: "paywallSubtitle"
                Layout.fillWidth: true
                Layout.topMargin: 8
                textFormat: Text.PlainText
                text: VelmoraApp.strings.browseUnlimited
                horizontalAlignment: Text.AlignHCenter
                wrapMode: Text.Wrap
                color: Theme.mutedText
                font.pixelSize: Theme.fontLarge
            }

            FeaturesList {
                objectName: "paywallFeatures"
                Layout.fillWidth: true
                Layout.topMargin: 28
            }

            PlanCard {
                objectName: "planCardYearly"
                Layout.fillWidth: true
                Layout.topMargin: 24
                title: VelmoraApp.strings.yearly
                price: texts.yearlyPrice
                suffix: VelmoraApp.strings.perMonth
                badge: VelmoraApp.strings.save2months
                detail: texts.yearlyDetail
                highlighted: true
            }

            PlanCard {
                objectName: "planCardMonthly"
                Layout.fillWidth: true
                Layout.topMargin: 12
                title: VelmoraApp.strings.monthly
                price: texts.monthlyPrice
                suffix: VelmoraApp.strings.perMonth
                detail: VelmoraApp.strings.noAnnualCommitment
                highlighted: false
            }

            Rectangle {
                objectName: "paywallSubscribe"
                Layout.fillWidth: true
                Layout.topMargin: 24
                Layout.preferredHeight: 50
                radius: Theme.radiusTile
                color: subscribeArea.pressed ? Qt.darker(Theme.accent, 1.1) : Theme.accent

                Row {
                    anchors.centerIn: parent
                    spacing: 8

                    MaterialIcon {
                        anchors.verticalCenter: parent.verticalCenter
                        name: "language"
                        size: 18
                        color: Theme.onAccent
                    }
                    Text {
                        objectName: "paywallSubscribeLabel"
                        anchors.verticalCenter: parent.verticalCenter
                        textFormat: Text.PlainText
                        text: VelmoraApp.strings.subscribeOnWeb
                        color: Theme.onAccent
                        font.pixelSize: Theme.fontLarge
                        font.bold: true
                    }
                }

                TapTarget {
                    id: subscribeArea

                    objectName: "paywallSubscribeTarget"
                    anchors.fill: parent
                    ringRadius: parent.radius
                    Accessible.name: VelmoraApp.strings.subscribeOnWeb
                    // Whether a browser opened is not looked at: the screen stays as it is.
                    onClicked: VelmoraApp.openUrl(VelmoraApp.subscribeUrl)
                }
            }

            Text {
                objectName: "paywallManage"
                Layout.fillWidth: true
                Layout.topMargin: 16
                textFormat: Text.PlainText
                text: VelmoraApp.strings.managePremium
                horizontalAlignment: Text.AlignHCenter
                wrapMode: Text.Wrap
                color: Theme.mutedText
                font.pixelSize: Theme.fontSmall
            }
        }
    }

    // _FeaturesList: what premium adds, six fixed rows.
    component FeaturesList: Rectangle {
        implicitHeight: features.implicitHeight + 40
        radius: Theme.radiusCard
        color: Theme.card
        border.width: 1
        border.color: Theme.cardBorder

        ColumnLayout {
            id: features

            anchors.left: parent.left
            anchors.right: parent.right
            anchors.top: parent.top
            anchors.margins: 20
            spacing: 0

            Feature {
                objectName: "featureUnlimitedData"
                icon: "all_inclusive"
                text: VelmoraApp.strings.unlimitedData
            }
            Feature {
                objectName: "featureNoAds"
                icon: "block"
                text: VelmoraApp.strings.noAds
            }
            Feature {
                objectName: "featureAllServers"
                icon: "dns"
                text: VelmoraApp.strings.allServers
            }
            Feature {
                objectName: "featureKillSwitch"
                icon: "shield"
                text: "Kill Switch"
            }
            Feature {
                objectName: "featureAutoReconnect"
                icon: "refresh"
                text: VelmoraApp.strings.autoReconnectLabel
            }
            Feature {
                objectName: "featurePrioritySupport"
                icon: "support_agent"
                text: VelmoraApp.strings.prioritySupport
            }
        }
    }

    component Feature: RowLayout {
        id: feature

        property string icon
        property string text

        Layout.fillWidth: true
        Layout.topMargin: 7
        Layout.bottomMargin: 7
        spacing: 12

        MaterialIcon {
            objectName: feature.objectName + "Icon"
            name: feature.icon
            size: 18
            color: Theme.accent
        }
        Text {
            objectName: feature.objectName + "Text"
            Layout.fillWidth: true
            textFormat: Text.PlainText
            text: feature.text
            elide: Text.ElideRight
            color: Theme.text
            font.pixelSize: Theme.fontBody
        }
    }

    // _PlanCard: one billing period. Shows, never chooses: it takes no tap.
    component PlanCard: Rectangle {
        id: plan

        property string title
        property string price
        property string suffix
        // Empty for no badge.
        property string badge
        property string detail
        property bool highlighted

        readonly property color ink: highlighted ? Theme.premium : Theme.text

        implicitHeight: Math.max(planText.implicitHeight, priceText.implicitHeight) + 32
        radius: 14
        color: highlighted ? Theme.alpha(Theme.premium, 0.08) : Theme.card
        border.width: highlighted ? 1.5 : 1
        border.color: highlighted ? Theme.premium : Theme.divider

        ColumnLayout {
            id: planText

            anchors.left: parent.left
            anchors.leftMargin: 20
            anchors.right: priceRow.left
            anchors.rightMargin: 12
            anchors.verticalCenter: parent.verticalCenter
            spacing: 4

            RowLayout {
                spacing: 8

                Text {
                    objectName: plan.objectName + "Title"
                    textFormat: Text.PlainText
                    text: plan.title
                    color: plan.ink
                    font.pixelSize: 16
                    font.bold: true
                }
                Rectangle {
                    objectName: plan.objectName + "Badge"
                    visible: plan.badge !== ""
                    implicitWidth: badgeText.implicitWidth + 12
                    implicitHeight: badgeText.implicitHeight + 4
                    radius: Theme.radiusBadge
                    color: Theme.premium

                    Text {
                        id: badgeText

                        anchors.centerIn: parent
                        textFormat: Text.PlainText
                        text: plan.badge
                        color: Theme.onAccent
                        font.pixelSize: 10
                        font.bold: true
                    }
                }
            }
            Text {
                objectName: plan.objectName + "Detail"
                Layout.fillWidth: true
                textFormat: Text.PlainText
                text: plan.detail
                wrapMode: Text.Wrap
                color: Theme.dimText
                font.pixelSize: Theme.fontCaption
            }
        }

        // Price and period share the text baseline.
        Item {
            id: priceRow

            anchors.right: parent.right
            anchors.rightMargin: 20
            anchors.verticalCenter: parent.verticalCenter
            implicitWidth: priceText.implicitWidth + suffixText.implicitWidth
            implicitHeight: priceText.implicitHeight
            width: implicitWidth
            height: implicitHeight

            Text {
                id: priceText

                objectName: plan.objectName + "Price"
                anchors.left: parent.left
                anchors.top: parent.top
                textFormat: Text.PlainText
                text: plan.price
                color: plan.ink
                font.pixelSize: 22
                font.bold: true
            }
            Text {
                id: suffixText

                objectName: plan.objectName + "Suffix"
                anchors.left: priceText.right
                anchors.baseline: priceText.baseline
                textFormat: Text.PlainText
                text: plan.suffix
                color: Theme.mutedText
                font.pixelSize: Theme.fontSmall
            }
        }
    }
}
