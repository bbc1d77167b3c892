import QtQuick
import QtQuick.Layouts
import Velmora

// _WinCard: rows stacked in a card, with no inner margin of its own. Callers separate their
// rows (dividers) and make them fill the width (Layout.fillWidth).
Rectangle {
    default property alias rows: column.data

    implicitWidth: column.implicitWidth
    implicitHeight: column.implicitHeight
    color: Theme.card
    radius: Theme.radiusCard
    border.width: 1
    border.color: Theme.cardBorder

    ColumnLayout {
        id: column

        anchors.left: parent.left
        anchors.right: parent.right
        anchors.top: parent.top
        spacing: 0
    }
}
