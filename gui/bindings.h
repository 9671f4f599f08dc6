#pragma once

class ObservableText;
class OptionFlag;
class QCheckBox;
class QComboBox;
class QLineEdit;

// Two-way bindings of a widget to the value it edits: what the user types, picks or ticks is
// written to the value (one write per edit), and a write to the value shows in the widget.
void bind(ObservableText& value, QLineEdit* entry);
void bind(ObservableText& value, QComboBox* combo);
void bind(OptionFlag& value, QCheckBox* box);
