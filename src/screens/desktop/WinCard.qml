import QtQuick
import QtQuick.Layouts

// _WinCard: rows stacked in a card, with no inner margin of its own. Callers separate their
// rows (dividers) and make them fill the width (Layout.fillWidth).
Rectangle {
    default property alias rows: column.data

    implicitWidth: column.implicitWidth
    implicitHeight: column.implicitHeight
    color: "#0C1F38"
    radius: 16
    border.width: 1
    border.color: Qt.rgba(1, 1, 1, 0.06)

    ColumnLayout {
        id: column

        anchors.left: parent.left
        anchors.right: parent.right
        anchors.top: parent.top
        spacing: 0
    }
}
