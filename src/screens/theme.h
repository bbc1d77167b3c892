/*
 * Publishes the colours, corner radii and font sizes of ThemeTable to QML through a singleton that
 * holds no data of its own. Apart from the icon font family, a property reads a static getter that
 * forwards to one table entry, so a value is changed in the table and not here, and C++ can call
 * the same getters without an instance. The properties are CONSTANT, so bindings get no
 * notification; a look that switches at run time would need a NOTIFY signal. Two members do more
 * than look up: iconFontFamily registers the icon font on first use, and alpha scales a colour's
 * opacity.
 */
#pragma once

#include "presentation/theme.h"

#include <QColor>
#include <QObject>
#include <QQmlEngine>

// The look table (presentation/theme.h) as QML sees it: `Theme.accent`, `Theme.radiusCard`,
// `Theme.alpha(Theme.accent, 0.15)`. Every value is fixed for the life of the process.
class Theme final : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_SINGLETON

    Q_PROPERTY(QColor background READ background CONSTANT)
    Q_PROPERTY(QColor card READ card CONSTANT)
    Q_PROPERTY(QColor accent READ accent CONSTANT)
    Q_PROPERTY(QColor onAccent READ onAccent CONSTANT)
    Q_PROPERTY(QColor connected READ connected CONSTANT)
    Q_PROPERTY(QColor busy READ busy CONSTANT)
    Q_PROPERTY(QColor error READ error CONSTANT)
    Q_PROPERTY(QColor premium READ premium CONSTANT)
    Q_PROPERTY(QColor info READ info CONSTANT)
    Q_PROPERTY(QColor text READ text CONSTANT)
    Q_PROPERTY(QColor strongText READ strongText CONSTANT)
    Q_PROPERTY(QColor captionText READ captionText CONSTANT)
    Q_PROPERTY(QColor secondaryText READ secondaryText CONSTANT)
    Q_PROPERTY(QColor subtitleText READ subtitleText CONSTANT)
    Q_PROPERTY(QColor mutedText READ mutedText CONSTANT)
    Q_PROPERTY(QColor dimText READ dimText CONSTANT)
    Q_PROPERTY(QColor faint READ faint CONSTANT)
    Q_PROPERTY(QColor divider READ divider CONSTANT)
    Q_PROPERTY(QColor cardBorder READ cardBorder CONSTANT)
    Q_PROPERTY(QColor hover READ hover CONSTANT)
    Q_PROPERTY(QColor paleText READ paleText CONSTANT)
    Q_PROPERTY(QColor switchThumb READ switchThumb CONSTANT)
    Q_PROPERTY(QColor probeFailed READ probeFailed CONSTANT)
    Q_PROPERTY(QColor highlightFrom READ highlightFrom CONSTANT)
    Q_PROPERTY(QColor highlightTo READ highlightTo CONSTANT)
    Q_PROPERTY(QColor transparent READ transparent CONSTANT)
    Q_PROPERTY(QColor scrim READ scrim CONSTANT)
    Q_PROPERTY(int radiusCard READ radiusCard CONSTANT)
    Q_PROPERTY(int radiusTile READ radiusTile CONSTANT)
    Q_PROPERTY(int radiusBox READ radiusBox CONSTANT)
    Q_PROPERTY(int radiusBadge READ radiusBadge CONSTANT)
    Q_PROPERTY(int radiusPill READ radiusPill CONSTANT)
    Q_PROPERTY(int focusRingWidth READ focusRingWidth CONSTANT)
    Q_PROPERTY(int fontPageTitle READ fontPageTitle CONSTANT)
    Q_PROPERTY(int fontLarge READ fontLarge CONSTANT)
    Q_PROPERTY(int fontBody READ fontBody CONSTANT)
    Q_PROPERTY(int fontDetail READ fontDetail CONSTANT)
    Q_PROPERTY(int fontSmall READ fontSmall CONSTANT)
    Q_PROPERTY(int fontCaption READ fontCaption CONSTANT)
    Q_PROPERTY(QString iconFontFamily READ iconFontFamily CONSTANT)

public:
    // The default argument makes the class default-constructible, which is how the QML engine
    // makes the singleton; VelmoraApp needs a static create() instead because its constructor
    // takes a context. An engine makes its own instance, and since the object holds no data, two
    // engines still see the same values.
    explicit Theme(QObject *parent = nullptr) : QObject(parent) {}

    // The colour getters return a QColor by value, so a caller may alter its result without
    // touching the table. A new colour takes three matching parts: the ThemeTable entry, a getter
    // here and a Q_PROPERTY line above, without which QML cannot see it.
    static QColor background() { return ThemeTable::color(ThemeTable::Background); }
    static QColor card() { return ThemeTable::color(ThemeTable::Card); }
    static QColor accent() { return ThemeTable::color(ThemeTable::Accent); }
    static QColor onAccent() { return ThemeTable::color(ThemeTable::OnAccent); }
    static QColor connected() { return ThemeTable::color(ThemeTable::Connected); }
    // VpnPageState takes the same table entry for its badge and button while connecting or
    // disconnecting, so a change in the table reaches both.
    static QColor busy() { return ThemeTable::color(ThemeTable::Busy); }
    static QColor error() { return ThemeTable::color(ThemeTable::Error); }
    static QColor premium() { return ThemeTable::color(ThemeTable::Premium); }
    // The same entry colours VpnPageState's button while the stage is idle; in the other stages
    // the button takes the badge colour.
    static QColor info() { return ThemeTable::color(ThemeTable::Info); }
    static QColor text() { return ThemeTable::color(ThemeTable::Text); }
    static QColor strongText() { return ThemeTable::color(ThemeTable::StrongText); }
    static QColor captionText() { return ThemeTable::color(ThemeTable::CaptionText); }
    static QColor secondaryText() { return ThemeTable::color(ThemeTable::SecondaryText); }
    static QColor subtitleText() { return ThemeTable::color(ThemeTable::SubtitleText); }
    static QColor mutedText() { return ThemeTable::color(ThemeTable::MutedText); }
    // The same entry colours VpnPageState's badge while idle.
    static QColor dimText() { return ThemeTable::color(ThemeTable::DimText); }
    static QColor faint() { return ThemeTable::color(ThemeTable::Faint); }
    static QColor divider() { return ThemeTable::color(ThemeTable::Divider); }
    static QColor cardBorder() { return ThemeTable::color(ThemeTable::CardBorder); }
    static QColor hover() { return ThemeTable::color(ThemeTable::Hover); }
    static QColor paleText() { return ThemeTable::color(ThemeTable::PaleText); }
    static QColor switchThumb() { return ThemeTable::color(ThemeTable::SwitchThumb); }
    static QColor probeFailed() { return ThemeTable::color(ThemeTable::ProbeFailed); }
    static QColor highlightFrom() { return ThemeTable::color(ThemeTable::HighlightFrom); }
    static QColor highlightTo() { return ThemeTable::color(ThemeTable::HighlightTo); }
    static QColor transparent() { return ThemeTable::color(ThemeTable::Transparent); }
    static QColor scrim() { return ThemeTable::color(ThemeTable::Scrim); }

    // The table's constants become plain int here, the type the properties declare, so QML gets
    // whole numbers without knowing ThemeTable.
    static int radiusCard() { return ThemeTable::RadiusCard; }
    static int radiusTile() { return ThemeTable::RadiusTile; }
    static int radiusBox() { return ThemeTable::RadiusBox; }
    static int radiusBadge() { return ThemeTable::RadiusBadge; }
    static int radiusPill() { return ThemeTable::RadiusPill; }
    static int focusRingWidth() { return ThemeTable::FocusRingWidth; }
    static int fontPageTitle() { return ThemeTable::FontPageTitle; }
    static int fontLarge() { return ThemeTable::FontLarge; }
    static int fontBody() { return ThemeTable::FontBody; }
    static int fontDetail() { return ThemeTable::FontDetail; }
    static int fontSmall() { return ThemeTable::FontSmall; }
    static int fontCaption() { return ThemeTable::FontCaption; }

    // The family of the bundled Material Icons font, registered with the font database on
    // first use. Empty when the font cannot be registered.
    static QString iconFontFamily();

    // The colour with its opacity multiplied by `opacity`: "accent at 15 %".
    Q_INVOKABLE static QColor alpha(const QColor &colour, qreal opacity);
};
