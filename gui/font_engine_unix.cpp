/*
 * Does nothing, so Qt's own choice of text drawing stands.
 */
#include "gui/font_engine.h"

void choose_font_engine() {}
