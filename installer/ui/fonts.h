#pragma once

#include <QFont>

// The installer's two faces, with look-alikes where Arial or Consolas are not installed.
QFont arial_font(int point_size, bool bold = false);
QFont consolas_font(int point_size);
