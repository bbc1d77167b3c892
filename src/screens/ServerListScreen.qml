import QtQuick
import QtQuick.Controls
import Velmora

// Stands in for the screen until it is built: a back arrow that closes it without a choice.
Rectangle {
    id: screen

    objectName: "serverListScreen"
    color: "#081729"

    // Emitted once when the screen closes: the chosen server, or undefined.
    signal finished(var server)

    Button {
        objectName: "serverListBack"
        text: "<"
        onClicked: {
            screen.finished(undefined);
            screen.StackView.view.pop();
        }
    }
}
