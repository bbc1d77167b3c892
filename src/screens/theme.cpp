#include "theme.h"

QColor Theme::alpha(const QColor &colour, qreal opacity)
{
    QColor result = colour;
    result.setAlphaF(float(colour.alphaF() * opacity));
    return result;
}
