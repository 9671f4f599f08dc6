#pragma once

#include <QDialog>

class QLineEdit;
class QPushButton;
class QRadioButton;
class KeyListView;

// A key the user brings, with a name, a type, credits and an optional expiration date.
class AddKeyDialog : public QDialog {
    Q_OBJECT
public:
    AddKeyDialog(KeyListView& view, QWidget* parent);

    // "Add Key" (and Enter in the key entry): checks, stores, refreshes the list, closes.
    void add_key();

private:
    void toggle_key_visibility();
    void update_limited_fields();

    KeyListView& view_;
    QLineEdit* name_entry_ = nullptr;
    QLineEdit* key_entry_ = nullptr;
    QPushButton* show_button_ = nullptr;
    bool key_shown_ = false;
    QRadioButton* limited_radio_ = nullptr;
    QLineEdit* credits_entry_ = nullptr;
    QLineEdit* expiration_entry_ = nullptr;
};
