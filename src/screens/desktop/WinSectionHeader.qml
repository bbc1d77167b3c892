import QtQuick
import Velmora

// _WinSectionHeader: a section title above a card, upper-cased here (callers pass the title in
// its normal case).
Item {
    property string title

    implicitWidth: label.implicitWidth + 4
    implicitHeight: label.implicitHeight + 8

    Text {
        id: label

        x: 4
        textFormat: Text.PlainText
        text: parent.title.toUpperCase()
        color: Theme.dimText
        font.pixelSize: Theme.fontCaption
        font.bold: true
        font.letterSpacing: 1.2
    }
}
