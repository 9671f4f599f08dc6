#pragma once

#include <QPoint>
#include <QRect>
#include <QSize>

// Where the window goes and how large it is, in the screen's logical pixels (after the
// desktop's scaling).
struct WindowFit {
    QSize size;
    QSize minimum;
    QPoint position;  // of the frame's top-left corner
};

// The window's own 850×750 (at least 800×600), centred from the screen's size, when that fits
// in `available` (the screen without its panels) with room for the title bar; else as large
// as `available` allows and centred in it, so that the title bar and the buttons stay on the
// screen (a 1366×768 laptop at 125 % has 1093×614 logical pixels).
WindowFit fit_installer_window(const QRect& screen, const QRect& available);
