#pragma once

#include <QImage>

// The tray icon: a green triangle with a white inner triangle over a soft shadow, 64 x 64 RGBA.
// Each shape replaces the pixels below it; nothing is blended.
QImage draw_tray_icon_image();
