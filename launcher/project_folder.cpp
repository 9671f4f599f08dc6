/*
 * Shows the current working directory through a FolderOpener and reports how that went. Each
 * accepted call makes a plan for the system, connects a handler that carries this call's folder,
 * and starts the opener. Its finished signal leads to the log line, to `listed` or `open_failed`
 * where they apply, and last to project_folder_done.
 */
#include "launcher/project_folder.h"

#include "core/os.h"

#include <QDir>
#include <QStandardPaths>

ProjectFolder::ProjectFolder(LogSink log, QObject* parent)
    : QObject(parent), log_(std::move(log))
{
}

void ProjectFolder::open_project_folder()
{
    // A call during an opening is dropped without a log line or signal; the one under way still
    // reports its own end.
    if (opener_.busy())
        return;
    const QString folder = QDir::currentPath();
    const FolderOpenPlan plan = folder_open_plan(current_os(), folder, [](const QString& name) {
        return QStandardPaths::findExecutable(name);
    });
    const bool listing = plan.kind == FolderOpenPlan::Kind::Listing;
    // Removes the handler of the previous opening. Without this, a second opening would be
    // reported twice, once with the old folder. The new handler is connected before open(), so
    // even an immediate end is caught.
    disconnect(&opener_, nullptr, this, nullptr);
    connect(&opener_, &FolderOpener::finished, this,
            [this, folder, listing](bool ok, bool subprocess, const QString& error) {
                on_folder_opened(ok, subprocess, error, folder, listing);
            });
    opener_.open(plan);
}

void ProjectFolder::on_folder_opened(bool ok, bool subprocess, const QString& error,
                                       const QString& folder, bool listing)
{
    if (ok) {
        // A plain listing counts as success too: it is announced through `listed` and then logged
        // like any other opening.
        if (listing)
            emit listed(folder);
        log_(QStringLiteral("Project folder opened: ") + folder, LogLevel::Info);
    } else {
        log_((subprocess ? QStringLiteral("Error opening folder (subprocess): ")
                        : QStringLiteral("Error opening folder: "))
                + error,
            LogLevel::Error);
        emit open_failed(error);
    }
    emit project_folder_done();
}
