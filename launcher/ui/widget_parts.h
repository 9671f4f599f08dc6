#pragma once

#include <QString>

class QBoxLayout;
class QDialog;
class QGroupBox;
class QLabel;
class QLineEdit;
class QPushButton;
class QWidget;

// A named push button that never becomes its dialog's default by taking the focus, so Enter
// presses only the button a dialog names as its default.
QPushButton* named_button(const QString& text, const char* name, QWidget* parent);
// An entry `chars` characters of the current font wide; with `fill`, at least that wide and
// free to stretch.
QLineEdit* sized_entry(const char* name, int chars, QWidget* parent, bool fill = false);
QLabel* grey_label(const QString& text, int point_size, QWidget* parent);
// A titled frame with a vertical layout and the given inner margin.
QGroupBox* titled_frame(const QString& title, int margin, QWidget* parent);
// Masks an entry with "*" or shows it, and names its toggle button for the next press.
void show_masked_text(QLineEdit* entry, QPushButton* toggle, bool shown);
// "Cancel" (which closes `dialog`) and the confirming button at the right end of a new row of
// `layout`; returns the confirming button, which is the dialog's default (Enter presses it).
QPushButton* add_cancel_and_confirm(QBoxLayout* layout, QDialog* dialog, const QString& confirm_text,
                                    const char* confirm_name);
