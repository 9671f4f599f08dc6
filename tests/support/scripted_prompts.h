#pragma once

#include "core/user_prompts.h"

#include <QList>
#include <QString>
#include <QVariant>

// Records every prompt (kind, title, text) and answers from a queue the test filled.
// A prompt with no queued answer is recorded as unanswered and gets the cautious answer
// (No / Cancel / an empty path), so a test never blocks and can assert on it.
class ScriptedPrompts : public UserPrompts {
public:
    struct Shown {
        QString kind;  // "info", "warning", "error", "yes_no", "yes_no_cancel", "ok_cancel",
                       // "open_file", "save_file", "folder"
        QString title;
        QString text;
        FileDialogRequest request;
    };

    // Answers are consumed in order: bool for yes/no and ok/cancel, QVariant() for Cancel of
    // yes/no/cancel, QString for file and folder dialogs.
    void queue(const QVariant& answer) { answers_.append(answer); }

    QList<Shown> shown;
    int unanswered = 0;

    QString last_text() const { return shown.isEmpty() ? QString() : shown.last().text; }
    QString last_title() const { return shown.isEmpty() ? QString() : shown.last().title; }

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
    QVariant next_answer();
    QList<QVariant> answers_;
};
