import QtQuick
import QtQuick.Controls.impl
import Velmora

// One of the client's line icons (assets/icon_<name>.svg), drawn in any colour.
IconImage {
    property string iconName
    property int size: 24

    source: iconName ? "qrc:/Velmora/assets/icon_" + iconName + ".svg" : ""
    width: size
    height: size
    sourceSize: Qt.size(size, size)
    color: Theme.text
}
