import QtQuick
import QtQuick.Controls
import QtQuick.Controls.Material

ApplicationWindow {
    id: window

    width: 980
    height: 620
    minimumWidth: 800
    minimumHeight: 560
    title: "Velmora VPN"
    color: "#081729"

    Material.theme: Material.Dark
    Material.accent: "#EFB323"
    Material.background: "#081729"
}
