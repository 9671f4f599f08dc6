/*
 * Makes the proportional and the fixed-width font, each from a list of families tried in order.
 */
#include "installer/ui/fonts.h"

#include <QStringList>

QFont arial_font(int point_size, bool bold)
{
    QFont font;
    font.setFamilies({QStringLiteral("Arial"), QStringLiteral("Liberation Sans"),
                      QStringLiteral("Helvetica"), QStringLiteral("DejaVu Sans")});
    // If no listed family is installed, the hint still steers Qt to a sans-serif face; Monospace
    // below does the same for columns.
    font.setStyleHint(QFont::SansSerif);
    font.setPointSize(point_size);
    font.setBold(bold);
    return font;
}

QFont consolas_font(int point_size)
{
    QFont font;
    font.setFamilies({QStringLiteral("Consolas"), QStringLiteral("Liberation Mono"),
                      QStringLiteral("DejaVu Sans Mono"), QStringLiteral("Courier New")});
    font.setStyleHint(QFont::Monospace);
    font.setFixedPitch(true);
    font.setPointSize(point_size);
    return font;
}
