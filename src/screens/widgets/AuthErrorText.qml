import QtQuick

// A failure reported by the service, in a box tinted with the error red: icon, then the
// message wrapping over as many lines as it needs.
Rectangle {
    id: root

    property string message

    width: parent ? parent.width : implicitWidth
    implicitHeight: Math.max(icon.height, text.implicitHeight) + 24
    radius: 10
    color: Qt.rgba(1, 0.267, 0.267, 0.10)
    border.width: 1
    border.color: Qt.rgba(1, 0.267, 0.267, 0.30)

    AppIcon {
        id: icon
        iconName: "error"
        size: 20
        color: "#FF4444"
        x: 12
        y: 12
    }
    Text {
        id: text
        objectName: "authErrorMessage"
        x: icon.x + icon.width + 10
        y: 12 + Math.max(0, (icon.height - implicitHeight) / 2)
        width: root.width - x - 12
        text: root.message
        color: "#E0E0E0"
        font.pixelSize: 13
        wrapMode: Text.Wrap
    }
}
