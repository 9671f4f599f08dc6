#pragma once

#include "launcher/keys/key_registry.h"

#include <QDialog>

class QCheckBox;
class QLineEdit;
class QRadioButton;
class KeyListView;

// Name, expired mark, type, credits and expiration of one stored key.
class EditKeyDialog : public QDialog {
    Q_OBJECT
public:
    // `row` as read when the dialog opens (only a preview of its key is shown); `line` the
    // list box line it was chosen on.
    EditKeyDialog(KeyListView& view, const KeyRow& row, int line, QWidget* parent);

    // "💾 Save Changes": checks, writes every column back, refreshes the list, closes.
    void save_changes();

private:
    void update_limited_fields();
    void add_fifty();

    KeyListView& view_;
    KeyRow row_;
    QLineEdit* name_entry_ = nullptr;
    QCheckBox* expired_check_ = nullptr;
    QRadioButton* limited_radio_ = nullptr;
    QLineEdit* total_entry_ = nullptr;
    QLineEdit* used_entry_ = nullptr;
    QLineEdit* expiration_entry_ = nullptr;
};
