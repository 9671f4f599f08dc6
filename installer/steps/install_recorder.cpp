#include "installer/steps/install_recorder.h"

#include <QDateTime>
#include <QDir>
#include <QFileInfo>

#ifndef VELMORA_VERSION
#define VELMORA_VERSION "unknown"
#endif

namespace {

void add_unique(QStringList& list, const QString& path)
{
    if (!list.contains(path))
        list << path;
}

bool is_plain_folder(const QString& path)
{
    const QFileInfo info(path);
    return info.isDir() && !info.isSymLink();
}

}  // namespace

void InstallRecorder::begin(const QString& folder, bool created)
{
    std::lock_guard lock(mutex_);
    folder_ = QDir::cleanPath(QDir(folder).absolutePath());
    InstallationRecord earlier;
    try {
        if (auto found = load_installation_record(folder_); found && found->installation_folder == folder_)
            earlier = *found;
    } catch (const DamagedRecordError&) {
        // A damaged record is replaced by what this run knows; the uninstall would refuse it.
    }
    earlier.installation_folder = folder_;
    earlier.folder_created = earlier.folder_created || created;
    // What stands here already is the user's, unless an earlier run listed it as its own.
    found_at_begin_.clear();
    if (is_plain_folder(folder_)) {
        QSet<QString> listed;
        for (const auto& [recorded, names] : earlier.folder_files)
            for (const QString& name : names)
                listed.insert(recorded + u'/' + name);
        for (const QString& name : files_in_folder(folder_)) {
            const QString path = folder_ + u'/' + name;
            if (!listed.contains(path))
                found_at_begin_.insert(path);
        }
    }
    // What this run reports comes on top; nothing is lost when a step fails.
    record_ = earlier;
}

void InstallRecorder::move_to(const QString& folder)
{
    std::lock_guard lock(mutex_);
    const QString moved = QDir::cleanPath(QDir(folder).absolutePath());
    if (moved == folder_)
        return;
    const QString old = folder_;
    folder_ = moved;
    // Paths inside the old folder now lie inside the new one, except the source that was never
    // placed in the old one.
    record_.installation_folder = moved;
    record_.folder_created = true;
    for (QString* p : {&record_.environment, &record_.models_folder, &record_.env_file, &record_.logs})
        if (p->startsWith(old + u'/'))
            p->replace(0, old.size(), moved);
}

QString InstallRecorder::folder() const
{
    std::lock_guard lock(mutex_);
    return folder_;
}

void InstallRecorder::set_environment(const QString& folder)
{
    std::lock_guard lock(mutex_);
    record_.environment = QDir::cleanPath(folder);
}

void InstallRecorder::set_models_folder(const QString& folder)
{
    std::lock_guard lock(mutex_);
    record_.models_folder = QDir::cleanPath(folder);
}

void InstallRecorder::set_model(const RecordedModel& model)
{
    std::lock_guard lock(mutex_);
    record_.model = model;
    record_.model->path = QDir::cleanPath(model.path);
}

void InstallRecorder::set_env_file(const QString& path)
{
    std::lock_guard lock(mutex_);
    record_.env_file = QDir::cleanPath(path);
}

void InstallRecorder::set_logs(const QString& folder)
{
    std::lock_guard lock(mutex_);
    record_.logs = QDir::cleanPath(folder);
}

void InstallRecorder::add_source(const QStringList& paths)
{
    std::lock_guard lock(mutex_);
    for (const QString& p : paths)
        add_unique(record_.source, QDir::cleanPath(p));
}

void InstallRecorder::add_other(const QString& path)
{
    std::lock_guard lock(mutex_);
    add_unique(record_.other, QDir::cleanPath(path));
}

void InstallRecorder::set_plugin_bundle(const RecordedBundle& bundle)
{
    std::lock_guard lock(mutex_);
    record_.plugin_bundle = bundle;
    record_.plugin_bundle->path = QDir::cleanPath(bundle.path);
    // A later uninstall finds the bundle there without being told the folder again.
    if (record_.plugin_bundle->vst_folder.isEmpty())
        record_.plugin_bundle->vst_folder = QFileInfo(record_.plugin_bundle->path).path();
}

void InstallRecorder::set_shortcut(const QString& path)
{
    std::lock_guard lock(mutex_);
    record_.shortcut = QDir::cleanPath(path);
}

void InstallRecorder::set_server(const RecordedServer& server)
{
    std::lock_guard lock(mutex_);
    record_.server = server;
}

InstallationRecord InstallRecorder::record() const
{
    std::lock_guard lock(mutex_);
    return record_;
}

void InstallRecorder::list_folder_files()
{
    // The environment and the folders the steps made whole (a clone's .git, the plugin's
    // build and JUCE folders). The logs are the server's to fill, and go whole.
    QStringList recorded{record_.environment};
    recorded << record_.source << record_.other;
    std::map<QString, QStringList> lists;
    for (const QString& folder : recorded) {
        if (folder.isEmpty() || !folder.startsWith(folder_ + u'/') || !is_plain_folder(folder))
            continue;
        const auto earlier = record_.folder_files.find(folder);
        const QSet<QString> listed = earlier == record_.folder_files.end()
                                         ? QSet<QString>()
                                         : QSet<QString>(earlier->second.begin(), earlier->second.end());
        QStringList& names = lists[folder];
        for (const QString& name : files_in_folder(folder))
            if (listed.contains(name) || !found_at_begin_.contains(folder + u'/' + name))
                names << name;
        names.sort();
    }
    record_.folder_files = std::move(lists);
}

std::optional<QString> InstallRecorder::write()
{
    std::lock_guard lock(mutex_);
    if (folder_.isEmpty())
        return std::nullopt;
    list_folder_files();
    record_.installer_version = QStringLiteral(VELMORA_VERSION);
    record_.time = QDateTime::currentDateTimeUtc().toString(Qt::ISODate);
    try {
        save_installation_record(folder_, record_);
        return std::nullopt;
    } catch (const VelmoraError& e) {
        return e.message();
    }
}
