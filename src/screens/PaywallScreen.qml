import QtQuick
import QtQuick.Controls
import Velmora

// Stands in for the screen until it is built: a close button.
Rectangle {
    id: screen

    objectName: "paywallScreen"
    color: "#081729"

    Button {
        objectName: "paywallClose"
        text: "x"
        onClicked: screen.StackView.view.pop()
    }
}
