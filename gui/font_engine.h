#pragma once

// Chooses the engine the windows draw their text with; call it before the application object is
// made. On Windows that is DirectWrite: it draws the colour emoji the labels and buttons carry,
// and the older GDI engine can crash reading the character map of a fallback font (it does
// under Wine, for the first emoji a button measures). A platform the user names in
// QT_QPA_PLATFORM is kept as given. Elsewhere there is nothing to choose.
void choose_font_engine();
