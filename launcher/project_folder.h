#pragma once

#include "core/log_line.h"
#include "launcher/folder_opener.h"

#include <QObject>
#include <QString>

class UserPrompts;

// "📁 Open Folder": the folder the launcher works in (the installation) shown to the user, one
// opening at a time, the outcome logged and, when it failed, shown.
class ProjectFolder : public QObject {
    Q_OBJECT
public:
    ProjectFolder(UserPrompts& prompts, LogSink log, QObject* parent = nullptr);

    void open_project_folder();

signals:
    // A folder opening started by open_project_folder() has been reported.
    void project_folder_done();

private:
    void on_folder_opened(bool ok, bool subprocess, const QString& error, const QString& folder,
                          bool listing);

    UserPrompts& prompts_;
    LogSink log_;
    FolderOpener opener_;
};
