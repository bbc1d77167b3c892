import QtQuick
import QtQuick.Controls
import Velmora

// The trailing button of a password field: a crossed-out eye while the password is hidden,
// an open eye while it shows. Reached with Tab only, so that a click leaves the focus in the
// field.
ToolButton {
    id: eye

    property bool hidden: true

    implicitWidth: 44
    implicitHeight: 44
    icon.source: hidden ? "qrc:/Velmora/assets/icon_eye_off.svg" : "qrc:/Velmora/assets/icon_eye.svg"
    icon.color: Theme.mutedText
    icon.width: 20
    icon.height: 20
    focusPolicy: Qt.TabFocus
    Accessible.name: hidden ? VelmoraApp.strings.showPassword : VelmoraApp.strings.hidePassword
    EnterKey.clicks: true

    FocusRing {
        shown: eye.visualFocus
        targetRadius: parent.width / 2
    }
}
