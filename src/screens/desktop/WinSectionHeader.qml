import QtQuick

// _WinSectionHeader: a section title above a card, upper-cased here (callers pass the title in
// its normal case).
Item {
    property string title

    implicitWidth: label.implicitWidth + 4
    implicitHeight: label.implicitHeight + 8

    Text {
        id: label

        x: 4
        text: parent.title.toUpperCase()
        color: Qt.rgba(1, 1, 1, 0.38)
        font.pixelSize: 11
        font.bold: true
        font.letterSpacing: 1.2
    }
}
