#include "launcher/project_folder.h"

#include "core/os.h"
#include "core/user_prompts.h"

#include <QDir>
#include <QStandardPaths>

ProjectFolder::ProjectFolder(UserPrompts& prompts, LogSink log, QObject* parent)
    : QObject(parent), prompts_(prompts), log_(std::move(log))
{
}

void ProjectFolder::open_project_folder()
{
    if (opener_.busy())
        return;
    const QString folder = QDir::currentPath();
    const FolderOpenPlan plan = folder_open_plan(current_os(), folder, [](const QString& name) {
        return QStandardPaths::findExecutable(name);
    });
    const bool listing = plan.kind == FolderOpenPlan::Kind::Listing;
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
        if (listing)
            prompts_.show_info(QStringLiteral("Folder"), QStringLiteral("Project folder: ") + folder);
        log_(QStringLiteral("Project folder opened: ") + folder, LogLevel::Info);
    } else {
        log_((subprocess ? QStringLiteral("Error opening folder (subprocess): ")
                        : QStringLiteral("Error opening folder: "))
                + error,
            LogLevel::Error);
        prompts_.show_error(QStringLiteral("Error"),
                            QStringLiteral("Could not open project folder:\n") + error);
    }
    emit project_folder_done();
}
