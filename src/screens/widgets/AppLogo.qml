import QtQuick
import Velmora

// The client's logo (assets/logo.png). The artwork carries its own rounded corners. Drawn by
// RoundedImage rather than Image: Image's loader asks every image plugin about the file.
RoundedImage {
    property int size: 72

    source: "qrc:/Velmora/assets/logo.png"
    width: size
    height: size
}
