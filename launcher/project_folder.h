#pragma once

#include "core/log_line.h"
#include "launcher/folder_opener.h"

#include <QObject>
#include <QString>

// "📁 Open Folder": the folder the launcher works in (the installation) shown to the user, one
// opening at a time, the outcome logged. What the user is told about it is the window's: the
// outcome leaves as `listed` or `open_failed`.
class ProjectFolder : public QObject {
    Q_OBJECT
public:
    explicit ProjectFolder(LogSink log, QObject* parent = nullptr);

    void open_project_folder();

signals:
    // No file manager was found: the folder went to standard output as a plain listing, which
    // the user may never see, so the window names the folder.
    void listed(const QString& folder);
    // The folder could not be shown; `error` tells why.
    void open_failed(const QString& error);
    // A folder opening started by open_project_folder() has been reported.
    void project_folder_done();

private:
    void on_folder_opened(bool ok, bool subprocess, const QString& error, const QString& folder,
                          bool listing);

    LogSink log_;
    FolderOpener opener_;
};
