import QtQuick
import Velmora

// The accent outline around a control that the keyboard gave the focus (Tab, Backtab), drawn
// just outside its parent so that it never covers the content; a click shows none. Its corners
// follow the shape it surrounds: `targetRadius` is that shape's radius.
Rectangle {
    id: ring

    // A Control's own rule: focus that came from Tab or Backtab, not from a click.
    property bool shown: parent ? parent.visualFocus === true : false
    property real targetRadius: Theme.radiusBox
    // The ring's thickness, and its distance from the edge it surrounds.
    readonly property int thickness: Theme.focusRingWidth
    property int gap: thickness

    anchors.fill: parent
    anchors.margins: -gap
    radius: targetRadius > 0 ? targetRadius + gap : 0
    color: Theme.transparent
    border.width: thickness
    border.color: Theme.accent
    visible: shown
}
