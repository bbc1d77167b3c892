import QtQuick
import QtQuick.Controls
import Velmora

// The trailing button of a password field: a crossed-out eye while the password is hidden,
// an open eye while it shows.
ToolButton {
    property bool hidden: true

    implicitWidth: 44
    implicitHeight: 44
    icon.source: hidden ? "qrc:/Velmora/assets/icon_eye_off.svg" : "qrc:/Velmora/assets/icon_eye.svg"
    icon.color: Theme.mutedText
    icon.width: 20
    icon.height: 20
    focusPolicy: Qt.NoFocus
}
