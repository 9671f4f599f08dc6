/*
 * Turns each prompt into a blocking Qt dialog over the current parent and reduces the answer to a
 * plain value. The open and save prompts share two helpers that build Qt's filter string and
 * starting path from the request. A cancelled file or folder dialog comes back as an empty string.
 */
#include "gui/qt_prompts.h"

#include <QFileDialog>
#include <QFileInfo>
#include <QMessageBox>
#include <QStringList>

namespace {

QString filter_text(const QList<FileFilter>& filters)
{
    // Qt separates filters with two semicolons, as in "Images (*.png);;All files (*)"; an empty
    // list gives an empty string.
    QStringList parts;
    for (const FileFilter& f : filters)
        parts << f.label + QStringLiteral(" (") + f.pattern + u')';
    return parts.join(QStringLiteral(";;"));
}

QString initial_path(const FileDialogRequest& r)
{
    // A missing part must not leave a stray slash: an empty folder with "a.txt" gives "a.txt", not
    // "/a.txt".
    if (r.initial_file.isEmpty())
        return r.initial_dir;
    if (r.initial_dir.isEmpty())
        return r.initial_file;
    return r.initial_dir + u'/' + r.initial_file;
}

}  // namespace

void QtPrompts::show_info(const QString& title, const QString& text)
{
    QMessageBox::information(parent_, title, text);
}

void QtPrompts::show_warning(const QString& title, const QString& text)
{
    QMessageBox::warning(parent_, title, text);
}

void QtPrompts::show_error(const QString& title, const QString& text)
{
    QMessageBox::critical(parent_, title, text);
}

bool QtPrompts::ask_yes_no(const QString& title, const QString& text)
{
    return QMessageBox::question(parent_, title, text, QMessageBox::Yes | QMessageBox::No)
           == QMessageBox::Yes;
}

std::optional<bool> QtPrompts::ask_yes_no_cancel(const QString& title, const QString& text)
{
    const auto answer = QMessageBox::question(
        parent_, title, text, QMessageBox::Yes | QMessageBox::No | QMessageBox::Cancel);
    if (answer == QMessageBox::Yes)
        return true;
    if (answer == QMessageBox::No)
        return false;
    // Cancel is kept apart from No, so callers must test the optional itself before its value.
    return std::nullopt;
}

bool QtPrompts::ask_ok_cancel(const QString& title, const QString& text)
{
    return QMessageBox::question(parent_, title, text, QMessageBox::Ok | QMessageBox::Cancel)
           == QMessageBox::Ok;
}

QString QtPrompts::ask_open_file(const FileDialogRequest& request)
{
    return QFileDialog::getOpenFileName(parent_, request.title, initial_path(request),
                                        filter_text(request.filters));
}

QString QtPrompts::ask_save_file(const FileDialogRequest& request)
{
    // Built by hand because the static getSaveFileName has no parameter for a default suffix.
    QFileDialog dialog(parent_, request.title, initial_path(request), filter_text(request.filters));
    dialog.setAcceptMode(QFileDialog::AcceptSave);
    dialog.setFileMode(QFileDialog::AnyFile);
    // ".txt" is passed on as "txt", which Qt appends to a typed name without a suffix; an
    // extension without its leading dot sets none.
    if (request.default_extension.startsWith(u'.'))
        dialog.setDefaultSuffix(request.default_extension.mid(1));
    if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty())
        return {};
    return dialog.selectedFiles().constFirst();
}

QString QtPrompts::ask_folder(const QString& title, const QString& initial_dir)
{
    return QFileDialog::getExistingDirectory(parent_, title, initial_dir);
}
