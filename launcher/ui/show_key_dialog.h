#pragma once

#include <QDialog>

class QLineEdit;
class KeyListView;

// Shows a newly generated key in full, once, with a way to copy it.
class ShowKeyDialog : public QDialog {
    Q_OBJECT
public:
    ShowKeyDialog(KeyListView& view, const QString& api_key, const QString& title, QWidget* parent);

    // Milliseconds after opening until the key is selected for a quick Ctrl+C.
    static constexpr int select_delay_ms = 200;

    // "📋 Copy & Close".
    void copy_and_close();
    // "🔍 Select All".
    void select_all();

protected:
    void showEvent(QShowEvent* event) override;

private:
    KeyListView& view_;
    // The entry may be edited; the key it was opened with is the one that gets copied.
    const QString api_key_;
    QLineEdit* key_entry_ = nullptr;
    bool shown_once_ = false;
};
