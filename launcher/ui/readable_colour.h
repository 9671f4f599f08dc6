#pragma once

#include "core/log_line.h"

#include <QColor>
#include <QPalette>

class QWidget;

// Named colours made readable on whatever theme is current: the named hue, shaded darker on a
// light background or lighter on a dark one until its contrast reaches the WCAG level for
// normal text (4.5:1).

constexpr double readable_contrast = 4.5;

// WCAG 2 relative luminance and contrast ratio (1 to 21).
double relative_luminance(const QColor& colour);
double contrast_ratio(const QColor& a, const QColor& b);

// `named` itself when it is readable on `background`; otherwise the nearest shade of the same
// hue and saturation that is.
QColor readable_shade(const QColor& named, const QColor& background, double ratio = readable_contrast);

// The colour of a log level's lines on `palette`'s base: plain lines in the text role, the
// others in their named colour (dark green, orange, red) shaded for the base.
QColor log_level_colour(LogLevel level, const QPalette& palette);

// Gives a label (or any widget whose text is drawn in its window text role) the text colour
// `named`, shaded for its background, and shades it again whenever the palette changes.
void set_named_text_colour(QWidget* widget, const QColor& named);
