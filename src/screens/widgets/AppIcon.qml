import QtQuick
import QtQuick.Controls.impl

// One of the client's line icons (assets/icon_<name>.svg), drawn in any colour.
IconImage {
    property string name
    property int size: 24

    source: name ? "qrc:/Velmora/assets/icon_" + name + ".svg" : ""
    width: size
    height: size
    sourceSize: Qt.size(size, size)
    color: "white"
}
