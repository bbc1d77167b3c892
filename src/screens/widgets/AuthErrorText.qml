import QtQuick
import Velmora

// A failure reported by the service, in a box tinted with the error red: icon, then the
// message wrapping over as many lines as it needs.
Rectangle {
    id: root

    property string message

    width: parent ? parent.width : implicitWidth
    implicitHeight: Math.max(icon.height, text.implicitHeight) + 24
    radius: Theme.radiusBox
    color: Theme.alpha(Theme.error, 0.10)
    border.width: 1
    border.color: Theme.alpha(Theme.error, 0.30)

    AppIcon {
        id: icon
        iconName: "error"
        size: 20
        color: Theme.error
        x: 12
        y: 12
    }
    Text {
        id: text
        objectName: "authErrorMessage"
        x: icon.x + icon.width + 10
        y: 12 + Math.max(0, (icon.height - implicitHeight) / 2)
        width: root.width - x - 12
        textFormat: Text.PlainText
        text: root.message
        color: Theme.paleText
        font.pixelSize: Theme.fontDetail
        wrapMode: Text.Wrap
    }
}
