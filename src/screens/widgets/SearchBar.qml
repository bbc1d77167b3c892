import QtQuick
import QtQuick.Controls
import Velmora

// A search field with a magnifier in front, white text on the card colour and no visible
// border (the servers page and the server list).
Rectangle {
    property alias text: field.text
    property alias hint: field.placeholderText
    property alias fieldObjectName: field.objectName

    height: 48
    radius: Theme.radiusTile
    color: Theme.card
    // The field's own focus shows only as its cursor: the whole bar gets the ring.
    border.width: field.activeFocus ? 2 : 0
    border.color: Theme.accent

    MaterialIcon {
        id: magnifier

        x: 14
        anchors.verticalCenter: parent.verticalCenter
        name: "search"
        size: 20
        color: Theme.mutedText
    }

    TextField {
        id: field

        x: magnifier.x + magnifier.width + 10
        width: parent.width - x - 14
        anchors.verticalCenter: parent.verticalCenter
        padding: 0
        topPadding: 0
        bottomPadding: 0
        background: Item {}
        color: Theme.text
        font.pixelSize: Theme.fontBody
        placeholderTextColor: Theme.dimText
        selectByMouse: true
        Accessible.name: field.placeholderText
    }
}
