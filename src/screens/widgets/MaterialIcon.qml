import QtQuick
import Velmora

// One glyph of the Material Icons font (Apache-2.0, from Debian's
// fonts-material-design-icons-iconfont; bundled with the screens, see
// assets/fonts/MaterialIcons-NOTICE.txt), drawn at `size` pixels in `color`. Only the names
// below are known; an unknown name draws nothing.
Text {
    id: icon

    property string name
    property int size: 24

    readonly property var codepoints: ({
        "access_time": "\ue192",
        "all_inclusive": "\ueb3d",
        "arrow_back": "\ue5c4",
        "arrow_downward": "\ue5db",
        "arrow_upward": "\ue5d8",
        "autorenew": "\ue863",
        "block": "\ue14b",
        "bolt": "\uea0b",
        "check": "\ue5ca",
        "chevron_right": "\ue5cc",
        "close": "\ue5cd",
        "cloud_off": "\ue2c1",
        "dns": "\ue875",
        "error_outline": "\ue001",
        "info": "\ue88e",
        "language": "\ue894",
        "lock": "\ue897",
        "network_check": "\ue640",
        "phone_android": "\ue324",
        "power_settings_new": "\ue8ac",
        "public": "\ue80b",
        "radio_button_checked": "\ue837",
        "radio_button_unchecked": "\ue836",
        "refresh": "\ue5d5",
        "schedule": "\ue8b5",
        "search": "\ue8b6",
        "shield": "\ue9e0",
        "speed": "\ue9e4",
        "support_agent": "\uf0e2",
        "swap_horiz": "\ue8d4",
        "wifi_off": "\ue648",
        "workspace_premium": "\ue7af"
    })

    width: size
    height: size
    textFormat: Text.PlainText
    text: codepoints[name] ?? ""
    color: Theme.text
    font.family: Theme.iconFontFamily
    font.pixelSize: size
    horizontalAlignment: Text.AlignHCenter
    verticalAlignment: Text.AlignVCenter
    // Glyphs are drawn exactly as the font has them, never substituted by another font.
    renderType: Text.QtRendering
}
