import QtQuick
import QtQuick.Layouts

// One row of a _WinCard: leading element, texts, trailing element, laid out left to right with
// list-row padding. A tappable row lights up under the pointer and reports taps.
Item {
    id: row

    default property alias cells: cellRow.data
    property bool tappable: false
    signal tapped

    implicitHeight: Math.max(56, cellRow.implicitHeight + 24)

    Rectangle {
        anchors.fill: parent
        radius: 16
        color: rowArea.containsMouse ? Qt.rgba(1, 1, 1, 0.05) : "transparent"
        visible: row.tappable
    }

    RowLayout {
        id: cellRow

        anchors.fill: parent
        anchors.leftMargin: 16
        anchors.rightMargin: 16
        spacing: 16
    }

    MouseArea {
        id: rowArea

        anchors.fill: parent
        enabled: row.tappable
        hoverEnabled: row.tappable
        cursorShape: row.tappable ? Qt.PointingHandCursor : Qt.ArrowCursor
        onClicked: row.tapped()
    }
}
