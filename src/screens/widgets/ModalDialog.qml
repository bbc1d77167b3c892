import QtQuick
import QtQuick.Controls
import QtQuick.Controls.Material
import Velmora

// Every modal dialog of the client: centred over the window on the card colour, with the
// window under it dimmed by the one dark wash.
Dialog {
    id: dialog

    property int radius: Theme.radiusCard

    parent: Overlay.overlay
    anchors.centerIn: parent
    modal: true
    // Takes the keyboard while open; Escape closes it, Tab goes round inside it.
    focus: true
    closePolicy: Popup.CloseOnEscape | Popup.CloseOnPressOutside
    // Popups take their look from the overlay they sit in, not from the screen.
    Material.theme: Material.Dark
    Material.accent: Theme.accent

    Overlay.modal: Rectangle {
        color: Theme.scrim
    }

    background: Rectangle {
        color: Theme.card
        radius: dialog.radius
    }
}
