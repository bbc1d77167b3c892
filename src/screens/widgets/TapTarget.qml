import QtQuick
import QtQuick.Templates as T
import Velmora

// The pointer and keyboard side of a control drawn by hand: laid over the drawing, it takes
// clicks, a place in the Tab chain (a click does not take the focus), Space and Enter as a
// click, and the accent focus ring while the keyboard brought the focus. It draws nothing
// else. The user of it names it for screen readers (Accessible.name, in the interface
// language) and gives the radius of the shape it covers.
T.AbstractButton {
    id: target

    property alias containsMouse: target.hovered
    property real ringRadius: Theme.radiusBox

    function activate(event) {
        event.accepted = true;
        if (!event.isAutoRepeat)
            target.clicked();
    }

    focusPolicy: Qt.TabFocus
    hoverEnabled: false
    padding: 0
    Accessible.role: Accessible.Button
    // Space is the button's own (a press, then a click on release); Enter clicks at once.
    Keys.onReturnPressed: event => target.activate(event)
    Keys.onEnterPressed: event => target.activate(event)
    // A keyboard user tabbing down a long page sees what took the focus.
    onActiveFocusChanged: {
        if (!activeFocus)
            return;
        for (let up = target.parent; up; up = up.parent) {
            // The nearest Flickable (a list too) scrolls just enough to show it.
            if (typeof up.contentY !== "number" || typeof up.originY !== "number")
                continue;
            const first = up.originY - up.topMargin;
            const last = Math.max(first, up.originY + up.contentHeight + up.bottomMargin
                                  - up.height);
            const top = target.mapToItem(up.contentItem, 0, 0).y;
            if (top < up.contentY)
                up.contentY = Math.max(first, top - Theme.focusRingWidth);
            else if (top + target.height > up.contentY + up.height)
                up.contentY = Math.min(last, top + target.height + Theme.focusRingWidth
                                       - up.height);
            return;
        }
    }

    // Made when the keyboard brings the focus: lists and pages hold many targets, and few
    // ever show a ring. The ring is laid over the target itself, not the loader.
    Loader {
        active: target.visualFocus
        sourceComponent: FocusRing {
            parent: target
            shown: true
            targetRadius: target.ringRadius
        }
    }

    HoverHandler {
        cursorShape: Qt.PointingHandCursor
    }
}
