/*
 * Wraps the Fusion style and widens a group box's title rectangle where the base style measured
 * the text too narrow.
 */
#include "installer/ui/installer_style.h"

#include <QStyleFactory>
#include <QStyleOptionGroupBox>

InstallerStyle::InstallerStyle() : QProxyStyle(QStyleFactory::create(QStringLiteral("Fusion"))) {}

QRect InstallerStyle::subControlRect(ComplexControl control, const QStyleOptionComplex* option,
                                     SubControl part, const QWidget* widget) const
{
    QRect rect = QProxyStyle::subControlRect(control, option, part, widget);
    if (control == CC_GroupBox && part == SC_GroupBoxLabel) {
        if (const auto* box = qstyleoption_cast<const QStyleOptionGroupBox*>(option)) {
            const QFontMetrics& metrics = box->fontMetrics;
            // The advance is the room the text takes when laid out, the bounding rectangle only
            // its ink: 120 against 112 pixels widens the title by 8.
            const int missing =
                metrics.horizontalAdvance(box->text) - metrics.boundingRect(box->text).width();
            if (missing > 0)
                rect.setWidth(rect.width() + missing);
        }
    }
    return rect;
}
