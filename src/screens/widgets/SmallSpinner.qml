import QtQuick
import Velmora

// A small turning ring (14 by 14 with a 1.5-pixel line unless told otherwise): "still
// measuring". It turns only while visible.
SpinnerArc {
    id: spinner

    implicitWidth: 14
    implicitHeight: 14
    lineWidth: 1.5

    RotationAnimator on rotation {
        from: 0
        to: 360
        duration: 900
        loops: Animation.Infinite
        running: spinner.visible
    }
}
