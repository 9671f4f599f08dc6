#pragma once

#include "launcher/keys/key_store.h"

#include <QDialog>

class QCheckBox;
class QLineEdit;
class QRadioButton;
class KeyManager;

// Name, expired mark, type, credits and expiration of one stored key.
class EditKeyDialog : public QDialog {
    Q_OBJECT
public:
    // `row` as read when the dialog opens; `key` its decrypted key (only a preview is kept);
    // `line` the list box line it was chosen on.
    EditKeyDialog(KeyManager& keys, const ApiKeyRow& row, const QString& key, int line,
                  QWidget* parent);

    // "💾 Save Changes": checks, writes every column back, refreshes the list, closes.
    void save_changes();

private:
    void update_limited_fields();
    void add_fifty();

    KeyManager& keys_;
    ApiKeyRow row_;
    QLineEdit* name_entry_ = nullptr;
    QCheckBox* expired_check_ = nullptr;
    QRadioButton* limited_radio_ = nullptr;
    QLineEdit* total_entry_ = nullptr;
    QLineEdit* used_entry_ = nullptr;
    QLineEdit* expiration_entry_ = nullptr;
};
