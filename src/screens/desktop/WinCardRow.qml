import QtQuick
import QtQuick.Layouts
import Velmora

// One row of a _WinCard: leading element, texts, trailing element, laid out left to right with
// list-row padding. A tappable row lights up under the pointer and reports taps, and takes the
// keyboard focus as a button named `accessibleName`.
Item {
    id: row

    default property alias cells: cellRow.data
    property bool tappable: false
    property string accessibleName
    signal tapped

    implicitHeight: Math.max(56, cellRow.implicitHeight + 24)

    Rectangle {
        anchors.fill: parent
        radius: Theme.radiusCard
        color: rowArea.containsMouse ? Theme.hover : Theme.transparent
        visible: row.tappable
    }

    RowLayout {
        id: cellRow

        anchors.fill: parent
        anchors.leftMargin: 16
        anchors.rightMargin: 16
        spacing: 16
    }

    TapTarget {
        id: rowArea

        anchors.fill: parent
        enabled: row.tappable
        visible: row.tappable
        hoverEnabled: row.tappable
        ringRadius: Theme.radiusCard
        Accessible.name: row.accessibleName
        onClicked: row.tapped()
    }
}
