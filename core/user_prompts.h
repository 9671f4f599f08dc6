#pragma once

#include <QList>
#include <QString>

#include <optional>

// One file-type entry of an open/save dialog, e.g. {"Log files", "*.log"}.
struct FileFilter {
    QString label;
    QString pattern;
};

struct FileDialogRequest {
    QString title;
    QString default_extension;  // ".log"; added when the chosen name has none
    QList<FileFilter> filters;
    QString initial_dir;
    QString initial_file;
};

// Every message box and file or folder dialog goes through this interface, so that the
// application objects can be driven and checked without a person at the screen.
class UserPrompts {
public:
    virtual ~UserPrompts() = default;

    virtual void show_info(const QString& title, const QString& text) = 0;
    virtual void show_warning(const QString& title, const QString& text) = 0;
    virtual void show_error(const QString& title, const QString& text) = 0;

    virtual bool ask_yes_no(const QString& title, const QString& text) = 0;
    // Yes -> true, No -> false, Cancel -> nullopt.
    virtual std::optional<bool> ask_yes_no_cancel(const QString& title, const QString& text) = 0;
    virtual bool ask_ok_cancel(const QString& title, const QString& text) = 0;

    // Each returns the chosen path, or the empty text when the user cancelled.
    virtual QString ask_open_file(const FileDialogRequest& request) = 0;
    virtual QString ask_save_file(const FileDialogRequest& request) = 0;
    virtual QString ask_folder(const QString& title, const QString& initial_dir) = 0;
};
