/*
 * Implements the UserPrompts interface with Qt dialogs, which all take the one stored parent, so
 * set_parent affects the prompts opened after it.
 */
#pragma once

#include "core/user_prompts.h"

#include <QPointer>
#include <QWidget>

// The real prompts: standard message boxes and file dialogs, modal over the given window.
class QtPrompts : public UserPrompts {
public:
    explicit QtPrompts(QWidget* parent = nullptr) : parent_(parent) {}
    void set_parent(QWidget* parent) { parent_ = parent; }

    void show_info(const QString& title, const QString& text) override;
    void show_warning(const QString& title, const QString& text) override;
    void show_error(const QString& title, const QString& text) override;
    bool ask_yes_no(const QString& title, const QString& text) override;
    std::optional<bool> ask_yes_no_cancel(const QString& title, const QString& text) override;
    bool ask_ok_cancel(const QString& title, const QString& text) override;
    QString ask_open_file(const FileDialogRequest& request) override;
    QString ask_save_file(const FileDialogRequest& request) override;
    QString ask_folder(const QString& title, const QString& initial_dir) override;

private:
    // Not owned. QPointer turns null when the widget is destroyed, so a prompt shown later opens
    // without a parent instead of using a dangling pointer.
    QPointer<QWidget> parent_;
};
