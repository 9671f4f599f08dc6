#pragma once

#include <QImage>

// The tray icon: a green triangle with a white inner triangle over a soft shadow, 64 x 64 RGBA.
// Each shape replaces the pixels below it; nothing is blended. `crashed`: the same shapes in
// red, so a crashed server shows in the tray without opening the menu.
QImage draw_tray_icon_image(bool crashed = false);
