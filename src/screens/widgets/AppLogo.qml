import QtQuick

// The client's logo (assets/logo.png). The artwork carries its own rounded corners.
Image {
    property int size: 72

    source: "qrc:/Velmora/assets/logo.png"
    width: size
    height: size
    sourceSize: Qt.size(size * 2, size * 2)
    fillMode: Image.PreserveAspectFit
    smooth: true
    mipmap: true
}
