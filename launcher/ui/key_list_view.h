#pragma once

#include "core/log_line.h"

#include <QList>
#include <QListWidget>
#include <QObject>
#include <QPointer>

class KeyManager;
class UserPrompts;

// The configuration tab's key list: draws the key manager's rows into the list box, and carries
// out the key buttons on the selected lines with their questions and dialogs.
class KeyListView : public QObject {
    Q_OBJECT
public:
    // Dialogs open as children of `dialog_parent`.
    KeyListView(KeyManager& keys, UserPrompts& prompts, LogSink log, QWidget* dialog_parent,
                QObject* parent = nullptr);

    // The list box the keys are drawn in, once the window has one.
    void set_list_box(QListWidget* list_box);
    QListWidget* list_box() const { return list_box_; }
    // Selected lines, top to bottom.
    QList<int> selected_key_lines() const;

    void remove_api_keys();
    void remove_api_key();
    void copy_api_key();
    // The key dialogs; each opens without blocking and works through its own buttons.
    void generate_api_key_with_options();
    void add_custom_api_key();
    void edit_api_key();
    void show_api_key_dialog(const QString& api_key, const QString& title);

    KeyManager& keys() { return keys_; }
    UserPrompts& prompts() { return prompts_; }
    void log(const QString& message, LogLevel level = LogLevel::Info) const { log_(message, level); }

private:
    void draw_rows();
    // The row id behind a line, or -1.
    qint64 row_id(int line) const;

    KeyManager& keys_;
    UserPrompts& prompts_;
    LogSink log_;
    QPointer<QWidget> dialog_parent_;
    QPointer<QListWidget> list_box_;
};
