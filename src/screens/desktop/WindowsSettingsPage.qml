import QtQuick
import QtQuick.Controls
import QtQuick.Controls.Material
import QtQuick.Layouts
import Velmora

// _WindowsSettingsPage: the plan and its data allowance, the persisted settings with their
// three pickers (language, DNS, auto-connect server), and fixed facts about the connection
// and the application. Every change goes through the settings' own setters.
Item {
    id: page

    objectName: "windowsSettingsPage"

    readonly property color dim: Theme.dimText

    SettingsPageState {
        id: pageState

        objectName: "settingsState"
        auth: VelmoraApp.auth
        settings: VelmoraApp.settings
        vpn: VelmoraApp.vpn
        strings: VelmoraApp.strings
        apiBase: VelmoraApp.apiBase

        // The pickers close once what they chose has been written.
        onDnsSaved: dnsDialog.close()
        onAutoConnectServerSaved: serverDialog.close()
    }

    Flickable {
        id: scroller

        objectName: "settingsScroller"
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
                objectName: "settingsTitle"
                Layout.bottomMargin: 24
                textFormat: Text.PlainText
                text: VelmoraApp.strings.settings
                color: Theme.text
                font.pixelSize: Theme.fontPageTitle
                font.bold: true
            }

            // ---- Plan & Data
            WinSectionHeader {
                title: VelmoraApp.strings.planData
            }
            WinCard {
                objectName: "settingsPremiumCard"
                visible: pageState.premium
                Layout.fillWidth: true

                PremiumPlanRow {
                    Layout.fillWidth: true
                }
            }
            WinCard {
                objectName: "settingsFreeCard"
                visible: !pageState.premium
                Layout.fillWidth: true

                ColumnLayout {
                    Layout.fillWidth: true
                    Layout.margins: 16
                    spacing: 0

                    // Only while someone is signed in: what is left of the allowance.
                    RowLayout {
                        objectName: "dataUsageRow"
                        visible: pageState.hasUser
                        Layout.fillWidth: true
                        spacing: 8

                        Text {
                            objectName: "dataRemaining"
                            Layout.fillWidth: true
                            textFormat: Text.PlainText
                            text: pageState.remainingText + " " + VelmoraApp.strings.remaining
                            color: Theme.text
                            font.pixelSize: Theme.fontDetail
                            elide: Text.ElideRight
                        }
                        Text {
                            objectName: "dataLimit"
                            textFormat: Text.PlainText
                            text: VelmoraApp.strings.of + " " + pageState.limitText
                            color: page.dim
                            font.pixelSize: Theme.fontSmall
                        }
                    }
                    Rectangle {
                        objectName: "dataBar"
                        visible: pageState.hasUser
                        Layout.fillWidth: true
                        Layout.topMargin: 8
                        Layout.bottomMargin: 16
                        implicitHeight: 6
                        radius: 4
                        color: Theme.divider

                        Rectangle {
                            objectName: "dataBarFill"
                            width: parent.width * pageState.usedFraction
                            height: parent.height
                            radius: 4
                            color: Theme.accent
                            visible: width > 0
                        }
                    }

                    // Two ways to more data: the Android app, or the premium plan.
                    Rectangle {
                        objectName: "androidNotice"
                        Layout.fillWidth: true
                        Layout.bottomMargin: 12
                        implicitHeight: noticeRow.implicitHeight + 24
                        radius: Theme.radiusBox
                        color: Theme.alpha(Theme.info, 0.08)
                        border.width: 1
                        border.color: Theme.alpha(Theme.info, 0.25)

                        RowLayout {
                            id: noticeRow

                            anchors.fill: parent
                            anchors.margins: 12
                            spacing: 12

                            MaterialIcon {
                                Layout.alignment: Qt.AlignTop
                                name: "phone_android"
                                size: 20
                                color: Theme.info
                            }
                            ColumnLayout {
                                Layout.fillWidth: true
                                spacing: 4

                                Text {
                                    Layout.fillWidth: true
                                    textFormat: Text.PlainText
                                    text: VelmoraApp.strings.androidBannerTitle
                                    color: Theme.text
                                    font.pixelSize: Theme.fontDetail
                                    font.weight: Font.DemiBold
                                    wrapMode: Text.Wrap
                                }
                                Text {
                                    Layout.fillWidth: true
                                    textFormat: Text.PlainText
                                    text: VelmoraApp.strings.androidBannerBody
                                    color: Theme.mutedText
                                    font.pixelSize: Theme.fontSmall
                                    wrapMode: Text.Wrap
                                }
                                Text {
                                    objectName: "androidLink"
                                    textFormat: Text.PlainText
                                    text: VelmoraApp.strings.androidBannerAction
                                    color: Theme.info
                                    font.pixelSize: Theme.fontSmall
                                    font.weight: Font.DemiBold
                                    font.underline: true

                                    TapTarget {
                                        objectName: "androidLinkTarget"
                                        anchors.fill: parent
                                        Accessible.role: Accessible.Link
                                        Accessible.name: parent.text
                                        onClicked: VelmoraApp.openUrl(VelmoraApp.websiteUrl)
                                    }
                                }
                            }
                        }
                    }

                    GoldPremiumButton {
                        objectName: "settingsPremiumButton"
                        Layout.fillWidth: true
                        implicitHeight: 42
                        label: VelmoraApp.strings.getPremium
                    }
                }
            }

            // ---- VPN
            WinSectionHeader {
                Layout.topMargin: 20
                title: "VPN"
            }
            WinCard {
                objectName: "vpnSettingsCard"
                Layout.fillWidth: true

                SettingsRow {
                    objectName: "dnsRow"
                    icon: "dns"
                    title: VelmoraApp.strings.dnsServer
                    value: pageState.dnsText
                    chevron: true
                    onTapped: dnsDialog.openPicker()
                }
                Divider {}
                SettingsRow {
                    objectName: "autoConnectRow"
                    icon: "bolt"
                    title: VelmoraApp.strings.autoConnectLabel
                    subtitle: VelmoraApp.strings.autoConnectSub

                    ToggleSwitch {
                        objectName: "autoConnectSwitch"
                        Accessible.name: VelmoraApp.strings.autoConnectLabel
                        checked: VelmoraApp.settings.autoConnect
                        onToggled: pageState.setAutoConnect(checked)
                    }
                }
                Divider {
                    visible: VelmoraApp.settings.autoConnect
                }
                SettingsRow {
                    objectName: "autoConnectServerRow"
                    visible: VelmoraApp.settings.autoConnect
                    icon: "public"
                    title: VelmoraApp.strings.autoConnectServer
                    value: pageState.autoConnectServerText
                    chevron: true
                    onTapped: serverDialog.openPicker()
                }
                Divider {}
                SettingsRow {
                    objectName: "autoReconnectRow"
                    icon: "autorenew"
                    title: VelmoraApp.strings.autoReconnectLabel
                    subtitle: VelmoraApp.strings.autoReconnectSub

                    ToggleSwitch {
                        objectName: "autoReconnectSwitch"
                        Accessible.name: VelmoraApp.strings.autoReconnectLabel
                        checked: VelmoraApp.settings.autoReconnect
                        onToggled: pageState.setAutoReconnect(checked)
                    }
                }
            }

            // ---- Language
            WinSectionHeader {
                Layout.topMargin: 20
                title: VelmoraApp.strings.languageSection
            }
            WinCard {
                Layout.fillWidth: true

                SettingsRow {
                    objectName: "languageRow"
                    icon: "language"
                    title: VelmoraApp.strings.languageLabel
                    value: pageState.languageText
                    chevron: true
                    onTapped: languageDialog.open()
                }
            }

            // ---- Connection
            WinSectionHeader {
                Layout.topMargin: 20
                title: VelmoraApp.strings.connectionSection
            }
            WinCard {
                Layout.fillWidth: true

                SettingsRow {
                    objectName: "protocolRow"
                    title: VelmoraApp.strings.protocol
                    value: "WireGuard · UDP"
                }
                Divider {}
                SettingsRow {
                    objectName: "apiServerRow"
                    title: VelmoraApp.strings.apiServer
                    value: pageState.apiHost
                }
            }

            // ---- About
            WinSectionHeader {
                Layout.topMargin: 20
                title: VelmoraApp.strings.about
            }
            WinCard {
                Layout.fillWidth: true

                SettingsRow {
                    objectName: "versionRow"
                    title: VelmoraApp.strings.version
                    value: "1.2.2"
                }
                Divider {}
                WinCardRow {
                    objectName: "brandRow"
                    Layout.fillWidth: true

                    RoundedImage {
                        Layout.preferredWidth: 22
                        Layout.preferredHeight: 22
                        source: "qrc:/Velmora/assets/logo.png"
                        radius: 5
                    }
                    Text {
                        Layout.fillWidth: true
                        textFormat: Text.PlainText
                        text: "Velmora VPN"
                        color: Theme.text
                        font.pixelSize: Theme.fontBody
                    }
                    Text {
                        textFormat: Text.PlainText
                        text: "Secure · Fast · Private"
                        color: page.dim
                        font.pixelSize: Theme.fontSmall
                    }
                }
            }
        }
    }

    // ---- Pickers

    // _showLangPicker: choosing a row saves the language and closes; the whole interface
    // follows at once.
    PickerDialog {
        id: languageDialog

        objectName: "languageDialog"
        title: pageState.languageDialogTitle

        ColumnLayout {
            spacing: 0

            Repeater {
                model: ["en", "es"]

                RadioDelegate {
                    required property string modelData

                    objectName: "languageOption_" + modelData
                    Layout.fillWidth: true
                    focusPolicy: Qt.TabFocus
                    EnterKey.clicks: true
                    text: modelData === "es" ? pageState.spanishLabel : pageState.englishLabel
                    checked: VelmoraApp.settings.language === modelData
                    onClicked: {
                        pageState.chooseLanguage(modelData);
                        languageDialog.close();
                    }
                }
            }
        }
    }

    // _showDnsPicker: rows only change the pending choice; Apply saves it (and a custom
    // address, which must be empty or a list of IP addresses), Cancel saves nothing.
    PickerDialog {
        id: dnsDialog

        objectName: "dnsDialog"
        title: pageState.dnsDialogTitle

        property int pending: 0
        property bool showError: false

        function openPicker() {
            pending = VelmoraApp.settings.dnsOption;
            customField.text = VelmoraApp.settings.customDns;
            showError = false;
            open();
        }

        ColumnLayout {
            width: 320
            spacing: 0

            Repeater {
                // In the order of the stored option numbers.
                model: ["Cloudflare (1.1.1.1)", "Google (8.8.8.8)", "AdGuard (94.140.14.14)",
                        "Custom"]

                RadioDelegate {
                    required property string modelData
                    required property int index

                    objectName: "dnsOption_" + index
                    Layout.fillWidth: true
                    focusPolicy: Qt.TabFocus
                    EnterKey.clicks: true
                    text: modelData
                    checked: dnsDialog.pending === index
                    onClicked: dnsDialog.pending = index
                }
            }

            TextField {
                id: customField

                objectName: "customDnsField"
                visible: dnsDialog.pending === 3
                Layout.fillWidth: true
                Layout.topMargin: 8
                placeholderText: "e.g. 192.168.1.1"
                Accessible.name: VelmoraApp.strings.dnsServer
                inputMethodHints: Qt.ImhFormattedNumbersOnly
                color: Theme.text
                onTextEdited: dnsDialog.showError = false
                background: Rectangle {
                    radius: 8
                    color: Theme.background
                    border.width: customField.activeFocus ? 1 : 0
                    border.color: Theme.accent
                }
            }
            Text {
                objectName: "customDnsError"
                visible: dnsDialog.pending === 3 && dnsDialog.showError
                Layout.fillWidth: true
                Layout.topMargin: 6
                textFormat: Text.PlainText
                text: pageState.customDnsError
                color: Theme.error
                font.pixelSize: Theme.fontSmall
                wrapMode: Text.Wrap
            }
        }

        footer: DialogFooter {
            Button {
                id: dnsCancelButton

                objectName: "dnsCancel"
                EnterKey.clicks: true
                flat: true
                text: VelmoraApp.strings.cancel
                Material.foreground: page.dim
                onClicked: dnsDialog.close()
            }
            AccentButton {
                objectName: "dnsApply"
                text: VelmoraApp.strings.apply
                onClicked: {
                    if (!pageState.applyDns(dnsDialog.pending, customField.text))
                        dnsDialog.showError = true;
                }
            }
        }
    }

    // _showAutoConnectServerPicker: every server of the catalogue (loaded first when there
    // is none); choosing one saves it as the auto-connect server.
    PickerDialog {
        id: serverDialog

        objectName: "autoConnectServerDialog"
        title: VelmoraApp.strings.selectAutoServer

        function openPicker() {
            pageState.openAutoConnectPicker();
            open();
        }

        Item {
            implicitWidth: 360
            implicitHeight: 400

            BusyIndicator {
                objectName: "autoConnectServerSpinner"
                anchors.centerIn: parent
                running: pageState.pickerLoading
                visible: running
                Material.accent: Theme.accent
            }

            ListView {
                objectName: "autoConnectServerList"
                anchors.fill: parent
                visible: !pageState.pickerLoading
                clip: true
                model: pageState.pickerServers
                boundsBehavior: Flickable.StopAtBounds

                ScrollBar.vertical: ScrollBar {}

                delegate: ItemDelegate {
                    id: serverRow

                    required property var modelData
                    required property int index

                    objectName: "autoConnectServer_" + modelData.id
                    width: ListView.view.width
                    focusPolicy: Qt.TabFocus
                    EnterKey.clicks: true
                    // Tab down a long list brings the row it reached into view.
                    onActiveFocusChanged: {
                        if (activeFocus)
                            ListView.view.positionViewAtIndex(index, ListView.Contain);
                    }
                    Accessible.name: pageState.pickerAccessibleName(modelData)
                    onClicked: {
                        pageState.chooseAutoConnectServer(modelData);
                    }

                    contentItem: RowLayout {
                        spacing: 12

                        Text {
                            textFormat: Text.PlainText
                            text: serverRow.modelData.flagEmoji
                            font.pixelSize: 22
                        }
                        ColumnLayout {
                            Layout.fillWidth: true
                            spacing: 0

                            Text {
                                Layout.fillWidth: true
                                textFormat: Text.PlainText
                                text: serverRow.modelData.name
                                color: Theme.text
                                font.pixelSize: Theme.fontBody
                                elide: Text.ElideRight
                            }
                            Text {
                                Layout.fillWidth: true
                                visible: text.length > 0
                                textFormat: Text.PlainText
                                text: serverRow.modelData.city
                                color: page.dim
                                font.pixelSize: Theme.fontSmall
                                elide: Text.ElideRight
                            }
                        }
                        MaterialIcon {
                            objectName: "autoConnectServerCheck"
                            visible: VelmoraApp.settings.autoConnectServerId === serverRow.modelData.id
                            name: "check"
                            size: 20
                            color: Theme.accent
                        }
                    }
                }
            }
        }

        footer: DialogFooter {
            Button {
                id: autoConnectServerCancelButton

                objectName: "autoConnectServerCancel"
                EnterKey.clicks: true
                flat: true
                text: VelmoraApp.strings.cancel
                Material.foreground: page.dim
                onClicked: serverDialog.close()
            }
        }
    }

    // A row of the settings cards: icon, title (and subtitle), a dim value and a chevron, or
    // whatever the caller puts at its end (a switch).
    component SettingsRow: WinCardRow {
        id: settingsRow

        property string icon
        property string title
        property string subtitle
        property string value
        property bool chevron: false

        Layout.fillWidth: true
        tappable: chevron
        accessibleName: value.length > 0 ? title + ", " + value : title

        MaterialIcon {
            visible: settingsRow.icon.length > 0
            name: settingsRow.icon
            size: 22
            color: Theme.secondaryText
        }
        ColumnLayout {
            Layout.fillWidth: true
            spacing: 2

            Text {
                Layout.fillWidth: true
                // Wrapped text changes its natural width as it wraps; the row must not
                // follow it (a polish loop when the language changes).
                Layout.preferredWidth: 0
                textFormat: Text.PlainText
                text: settingsRow.title
                color: Theme.text
                font.pixelSize: Theme.fontBody
                wrapMode: Text.Wrap
            }
            Text {
                Layout.fillWidth: true
                // Wrapped text changes its natural width as it wraps; the row must not
                // follow it (a polish loop when the language changes).
                Layout.preferredWidth: 0
                visible: settingsRow.subtitle.length > 0
                textFormat: Text.PlainText
                text: settingsRow.subtitle
                color: Theme.dimText
                font.pixelSize: Theme.fontSmall
                wrapMode: Text.Wrap
            }
        }
        Text {
            objectName: settingsRow.objectName + "Value"
            visible: settingsRow.value.length > 0
            Layout.maximumWidth: 220
            textFormat: Text.PlainText
            text: settingsRow.value
            color: Theme.dimText
            font.pixelSize: Theme.fontDetail
            elide: Text.ElideRight
        }
        MaterialIcon {
            visible: settingsRow.chevron
            name: "chevron_right"
            size: 20
            color: Theme.dimText
        }
    }

    // A divider between the rows of a card, indented past the row's icon.
    component Divider: Rectangle {
        Layout.fillWidth: true
        Layout.leftMargin: 52
        implicitHeight: 1
        color: Theme.divider
    }

    // A modal picker: the client's dialog look, taking the keyboard while open.
    component PickerDialog: ModalDialog {
        focus: true
    }

    // A switch drawn with plain shapes, the accent colour when on: the same on every
    // renderer, the software one included.
    component ToggleSwitch: Switch {
        id: toggle

        // Space toggles (the control's own); Enter does the same.
        function flip() {
            toggle.toggle();
            toggle.toggled();
        }

        Keys.onReturnPressed: toggle.flip()
        Keys.onEnterPressed: toggle.flip()

        indicator: Rectangle {
            implicitWidth: 40
            implicitHeight: 22
            x: toggle.leftPadding
            y: (toggle.height - height) / 2
            radius: height / 2
            color: toggle.checked ? Theme.alpha(Theme.accent, 0.5) : Theme.faint

            Rectangle {
                width: 18
                height: 18
                radius: 9
                anchors.verticalCenter: parent.verticalCenter
                x: toggle.checked ? parent.width - width - 2 : 2
                color: toggle.checked ? Theme.accent : Theme.switchThumb

                Behavior on x {
                    NumberAnimation {
                        duration: 120
                    }
                }
            }

            FocusRing {
                shown: toggle.visualFocus
                targetRadius: parent.radius
            }
        }
    }

    // The dialogs' buttons, at the right end.
    component DialogFooter: Item {
        default property alias buttons: buttonRow.data

        implicitHeight: buttonRow.implicitHeight + 24

        Row {
            id: buttonRow

            anchors.right: parent.right
            anchors.rightMargin: 16
            anchors.verticalCenter: parent.verticalCenter
            spacing: 8
        }
    }

    // Bold black text on the accent colour.
    component AccentButton: Button {
        id: accentButton

        EnterKey.clicks: true

        contentItem: Text {
            textFormat: Text.PlainText
            text: accentButton.text
            color: Theme.onAccent
            font.bold: true
            font.pixelSize: Theme.fontBody
            horizontalAlignment: Text.AlignHCenter
            verticalAlignment: Text.AlignVCenter
        }
        background: Rectangle {
            implicitWidth: 88
            implicitHeight: 36
            radius: 8
            color: accentButton.down ? Qt.darker(Theme.accent, 1.1) : Theme.accent

            FocusRing {
                shown: accentButton.visualFocus
                targetRadius: parent.radius
            }
        }
    }
}
