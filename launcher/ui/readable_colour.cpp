/*
 * Finds a text shade that stands out enough from its background by stepping the lightness of a
 * named colour and measuring the contrast after each step. Log colours are computed on request
 * from a palette. For a widget, a keeper object is attached as its child and event filter, and it
 * computes the shade again on each palette or theme change, from the original name and not from
 * the last shade.
 */
#include "launcher/ui/readable_colour.h"

#include <QEvent>
#include <algorithm>
#include <QObject>
#include <QWidget>

#include <cmath>

namespace {

// Undoes the sRGB gamma so that channels can be added as light: 0.5 becomes about 0.214, while
// values near black use the straight segment.
double linear(double channel)
{
    return channel <= 0.04045 ? channel / 12.92 : std::pow((channel + 0.055) / 1.055, 2.4);
}

// Re-shades a widget's named colour when the theme changes under it.
class NamedColourKeeper : public QObject {
public:
    // The widget is also the parent, so the keeper is destroyed with it and widget_ stays valid
    // for the keeper's working life.
    NamedColourKeeper(QWidget* widget, const QColor& named) : QObject(widget), widget_(widget), named_(named)
    {
        setObjectName(QStringLiteral("named_colour_keeper"));
        widget->installEventFilter(this);
        apply();
    }

    void set_named(const QColor& named)
    {
        named_ = named;
        apply();
    }

    bool eventFilter(QObject* watched, QEvent* event) override
    {
        // setPalette() in apply() sends a PaletteChange straight back here; without the applying_
        // flag, apply() would be entered again from inside itself.
        if (watched == widget_ && !applying_
            && (event->type() == QEvent::PaletteChange || event->type() == QEvent::ApplicationPaletteChange
                || event->type() == QEvent::ThemeChange))
            apply();
        // The event is only observed, so the widget still handles its own palette change.
        return false;
    }

private:
    void apply()
    {
        // The background comes from the application's palette so that our own change of the
        // text role never feeds back into the next shade.
        applying_ = true;
        QPalette palette = widget_->palette();
        const QColor background = widget_->parentWidget() ? widget_->parentWidget()->palette().color(QPalette::Window)
                                                          : palette.color(QPalette::Window);
        const QColor shade = readable_shade(named_, background);
        if (palette.color(QPalette::WindowText) != shade || palette.color(QPalette::Link) != shade) {
            // The disabled group is left out, so a disabled widget keeps its greyed text.
            for (QPalette::ColorGroup group : {QPalette::Active, QPalette::Inactive}) {
                palette.setColor(group, QPalette::WindowText, shade);
                palette.setColor(group, QPalette::Link, shade);
            }
            widget_->setPalette(palette);
        }
        applying_ = false;
    }

    QWidget* widget_;
    QColor named_;
    bool applying_ = false;
};

}  // namespace

double relative_luminance(const QColor& colour)
{
    const QColor rgb = colour.toRgb();
    return 0.2126 * linear(rgb.redF()) + 0.7152 * linear(rgb.greenF()) + 0.0722 * linear(rgb.blueF());
}

double contrast_ratio(const QColor& a, const QColor& b)
{
    const double la = relative_luminance(a);
    const double lb = relative_luminance(b);
    // With the lighter colour on top the order of the arguments does not matter; black on white
    // gives 1.05 / 0.05 = 21.
    return (std::max(la, lb) + 0.05) / (std::min(la, lb) + 0.05);
}

QColor readable_shade(const QColor& named, const QColor& background, double ratio)
{
    if (contrast_ratio(named, background) >= ratio)
        return named;
    // Black and white give the most contrast a background allows; move towards the one that
    // gives more, in small steps of lightness, so the shade stays as close to the name as it can.
    const bool darker = contrast_ratio(Qt::black, background) >= contrast_ratio(Qt::white, background);
    const QColor hsl = named.toHsl();
    const float hue = hsl.hslHueF();
    const float saturation = hsl.hslSaturationF();
    float lightness = hsl.lightnessF();
    QColor shade = named;
    // 200 steps of 0.005 span the full lightness range, so the walk can reach black or white from
    // any start. One of those two has a contrast of at least about 4.58 on any background, so the
    // default 4.5 can be met; a higher ratio may end at black or white still short of it. Orange
    // on white starts at about 2 and is darkened from lightness 0.5.
    for (int step = 0; step < 200; ++step) {
        lightness = darker ? std::max(0.0f, lightness - 0.005f) : std::min(1.0f, lightness + 0.005f);
        // A grey has no hue and Qt reports it as negative; zero stands in, and with no saturation
        // it does not show.
        shade = QColor::fromHslF(hue < 0 ? 0 : hue, saturation, lightness).toRgb();
        if (contrast_ratio(shade, background) >= ratio || lightness <= 0.0f || lightness >= 1.0f)
            break;
    }
    return shade;
}

QColor log_level_colour(LogLevel level, const QPalette& palette)
{
    const QColor base = palette.color(QPalette::Base);
    switch (level) {
    case LogLevel::Success:
        return readable_shade(QColor(0x00, 0x64, 0x00), base);  // dark green
    case LogLevel::Warning:
        return readable_shade(QColor(0xFF, 0xA5, 0x00), base);  // orange
    case LogLevel::Error:
        return readable_shade(QColor(0xFF, 0x00, 0x00), base);  // red
    case LogLevel::Info:
        break;
    }
    return readable_shade(palette.color(QPalette::Text), base);
}

void set_named_text_colour(QWidget* widget, const QColor& named)
{
    // Looks at direct children only, so a keeper on a label inside this widget is not taken for
    // its own. The cast relies on the object name being used for nothing but keepers.
    if (QObject* keeper = widget->findChild<QObject*>(QStringLiteral("named_colour_keeper"), Qt::FindDirectChildrenOnly))
        static_cast<NamedColourKeeper*>(keeper)->set_named(named);
    else
        new NamedColourKeeper(widget, named);
}
