#pragma once

class ObservableText;
class QComboBox;
class QLineEdit;

// Two-way bindings: what the user types is written to the variable (one write per edit), and
// a write to the variable shows in the widget.
void bind_entry(QLineEdit* entry, ObservableText& variable);
void bind_combo(QComboBox* combo, ObservableText& variable);
