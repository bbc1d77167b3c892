#pragma once

#include <QColor>
#include <QRgb>

// The client's look in one table: colours, corner radii and type sizes, named for what they
// mean. The screens read it through the QML `Theme` singleton and the painters read it here,
// so a colour is changed in one place only.
namespace ThemeTable {

// A colour at an opacity. Kept as the pair (not one ARGB value) so that the result has the
// same precision as the toolkit's own rgba(), which the screens were drawn with.
struct Tint {
    QRgb base;
    float opacity;
};

// ---- Colours (ARGB)
inline constexpr QRgb Background = 0xFF081729; // the window and full-window screens
inline constexpr QRgb Card = 0xFF0C1F38;       // cards, dialogs, fields, search bars
inline constexpr QRgb Accent = 0xFFEFB323;     // brand: buttons, selection, spinners
inline constexpr QRgb OnAccent = 0xFF000000;   // text and icons on accent or premium fills
inline constexpr QRgb Connected = 0xFF4CAF50;  // green: connected, active, light load
inline constexpr QRgb Busy = 0xFFFFC107;       // amber: in progress, busy server
inline constexpr QRgb Error = 0xFFFF4444;      // red: errors, full server, sign-out
inline constexpr QRgb Premium = 0xFFFFD700;    // gold: premium plan and crown
inline constexpr QRgb Info = 0xFF2196F3;       // blue: information, idle button, upload
inline constexpr QRgb Text = 0xFFFFFFFF;       // titles and values
// Translucent shades of white, as an opacity over what lies below.
inline constexpr Tint StrongText{Text, 0.85f};    // a dialog's final message
inline constexpr Tint CaptionText{Text, 0.80f};   // the connect button's caption
inline constexpr Tint SecondaryText{Text, 0.70f}; // body text and row icons
inline constexpr Tint SubtitleText{Text, 0.60f};  // the best-server tile's subtitle
inline constexpr Tint MutedText{Text, 0.54f};     // hints and second lines
inline constexpr Tint DimText{Text, 0.38f};       // values at the right, section headers
inline constexpr Tint Faint{Text, 0.24f};         // empty-state art, a switch's track
inline constexpr Tint Divider{Text, 0.12f};       // rules, dividers, strong outlines
inline constexpr Tint CardBorder{Text, 0.06f};    // a card's outline
inline constexpr Tint Hover{Text, 0.05f};         // a row under the pointer
inline constexpr QRgb PaleText = 0xFFE0E0E0;      // a message inside an error box
inline constexpr QRgb SwitchThumb = 0xFFE0E0E0;   // a switch's knob while off
inline constexpr QRgb ProbeFailed = 0xFFF44336;   // servers page: a probe without answer
inline constexpr QRgb HighlightFrom = 0x33EFB323; // best-server tile gradient, left end
inline constexpr QRgb HighlightTo = 0x11EFB323;   // best-server tile gradient, right end
inline constexpr QRgb Transparent = 0x00000000;
// What every modal dialog lays over the window: a dark wash.
inline constexpr Tint Scrim{OnAccent, 0.55f};

// ---- Corner radii
inline constexpr int RadiusCard = 16; // cards, dialogs, the traffic and server cards
inline constexpr int RadiusTile = 12; // tiles, fields, search bars, big buttons
inline constexpr int RadiusBox = 10;  // notice and error boxes, nav items, small buttons
inline constexpr int RadiusBadge = 6; // small labels (premium, active)
inline constexpr int RadiusPill = 20; // pill-shaped status labels

// ---- Lines
inline constexpr int FocusRingWidth = 2; // the outline around what the keyboard focused

// ---- Type sizes (pixels)
inline constexpr int FontPageTitle = 22; // a page's title
inline constexpr int FontLarge = 15;     // field text, tile titles, big button labels
inline constexpr int FontBody = 14;      // row titles, body text
inline constexpr int FontDetail = 13;    // messages in boxes, second lines
inline constexpr int FontSmall = 12;     // subtitles, hints, values
inline constexpr int FontCaption = 11;   // section headers, badges

// The colour of a table entry.
[[nodiscard]] QColor color(QRgb argb);
[[nodiscard]] QColor color(Tint tint);

} // namespace ThemeTable
