#pragma once

#include "installer/steps/installation_record.h"

#include <QString>
#include <QStringList>

#include <QSet>

#include <mutex>
#include <optional>

// The record of one run as the steps report it. The pipeline owns it and writes it into the
// installation folder after every step, so the record of a run that failed half-way still
// names everything that run made. A record left by earlier runs is carried on: what they made
// is still there to remove.
class InstallRecorder {
public:
    // Starts the record of a run in `folder` (`created`: this run made the folder).
    void begin(const QString& folder, bool created);
    // The source step put the installation elsewhere: the record goes there from now on.
    void move_to(const QString& folder);
    QString folder() const;

    void set_environment(const QString& folder);
    void set_models_folder(const QString& folder);
    void set_model(const RecordedModel& model);
    void set_env_file(const QString& path);
    void set_logs(const QString& folder);
    void add_source(const QStringList& paths);
    void add_other(const QString& path);
    void set_plugin_bundle(const RecordedBundle& bundle);
    void set_shortcut(const QString& path);
    void set_server(const RecordedServer& server);

    InstallationRecord record() const;
    // Writes the record into the folder given to begin; without one, nothing. Each recorded
    // folder's list of files is brought up to date first. Returns the reason of a failed write.
    std::optional<QString> write();

private:
    void list_folder_files();

    mutable std::mutex mutex_;
    QString folder_;
    InstallationRecord record_;
    // Files that stood in the folder when the run began and that no earlier run listed: the
    // user's, never taken into a recorded folder's list.
    QSet<QString> found_at_begin_;
};
