#pragma once

#include <QDialog>

class QLabel;
class QLineEdit;
class QRadioButton;
class KeyListView;

// A new random key with a name, a type, credits and an optional expiration text.
class GenerateKeyDialog : public QDialog {
    Q_OBJECT
public:
    GenerateKeyDialog(KeyListView& view, QWidget* parent);

    // "Generate Key": stores the key, opens the show-key dialog and closes this one.
    void create_key();

private:
    void update_limited_fields();

    KeyListView& view_;
    QLineEdit* name_entry_ = nullptr;
    QRadioButton* limited_radio_ = nullptr;
    QLabel* credits_label_ = nullptr;
    QLineEdit* credits_entry_ = nullptr;
    QLabel* expiration_label_ = nullptr;
    QLineEdit* expiration_entry_ = nullptr;
};
