#pragma once

#include <QImage>

// Resamples an image with a Lanczos-3 filter (separable, on premultiplied colour so that
// transparent edges do not bleed dark). Returns a null image for a null input or size.
QImage scale_lanczos(const QImage& source, int width, int height);
