#pragma once

#include <QMargins>
#include <QRect>
#include <QSize>
#include <QString>

class QWidget;

// Where windows go on screens of any size and scale: the size a window asks for when it fits
// the screen's usable area, less otherwise, so that its title bar and buttons stay reachable.

// Room left for the window manager's frame and title bar around a window's content.
inline constexpr QMargins window_frame_allowance{8, 32, 8, 8};

// The content size for a window that asks for `wanted` on a screen whose usable area (without
// panels and docks) is `available`.
QSize fitted_size(const QSize& wanted, const QRect& available, const QMargins& frame = window_frame_allowance);
// The content rectangle of that size centred in `available`, its frame included.
QRect centred_in(const QSize& size, const QRect& available, const QMargins& frame = window_frame_allowance);
// A remembered content rectangle, made to fit `available`; an empty rectangle when too little
// of it lies on that area to be reached.
QRect restored_rect(const QRect& remembered, const QRect& available, const QMargins& frame = window_frame_allowance);

// Sizes `window` (content `wanted`, never below `minimum` where the screen allows it) and
// centres it on the screen it is on, or the primary screen.
void place_window(QWidget* window, const QSize& wanted, const QSize& minimum = {});

// Like place_window, then puts `window` where it was last left on the same screen (the screen's
// name and usable size tell screens apart) and remembers each later move and resize in the ini
// file `file` under `name`.
void place_and_remember(QWidget* window, const QSize& wanted, const QSize& minimum, const QString& file,
                        const QString& name);
