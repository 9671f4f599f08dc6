#pragma once

#include "core/errors.h"

#include <QString>
#include <QStringList>

#include <map>
#include <optional>

// What the installation runs put where: kept in the installation folder, so that an uninstall
// removes exactly that and nothing of the user's. Every path is absolute.
inline constexpr char16_t installation_record_name[] = u".velmora-installation.json";

// A real record of a hundred thousand files stays under 5 MB; anything larger is not one.
inline constexpr qint64 largest_record = 16 * 1024 * 1024;

struct RecordedModel {
    QString path;
    qint64 size = 0;
    QString sha256;  // hex
    qint64 modified = 0;    // ms since 1970 (UTC) when it was hashed; 0 unknown
    // SHA-256 (hex) of each block of `block_size` bytes (the last one shorter): a damaged block
    // is found, and fetched again, without the rest. Empty in records of older installers.
    qint64 block_size = 0;
    QStringList blocks;
    bool operator==(const RecordedModel&) const = default;
};

struct RecordedBundle {
    QString path;                          // the bundle in the VST3 folder
    bool installed_by_installer = false;   // the installer copied it there
    std::map<QString, QString> files;      // path inside the bundle ("/" separated) → SHA-256 hex
    QString vst_folder;                    // the VST3 folder the run copied it into
    bool operator==(const RecordedBundle&) const = default;
};

struct RecordedServer {
    qint64 pid = 0;
    QString start_time;  // as the system tells it; compared as text
    bool operator==(const RecordedServer&) const = default;
};

struct InstallationRecord {
    QString installer_version;
    QString time;  // ISO 8601, UTC, of the last write
    QString installation_folder;
    bool folder_created = false;  // an installation run made the folder
    QString environment;          // the Python environment's folder
    QString models_folder;
    std::optional<RecordedModel> model;
    QString env_file;
    QString logs;
    // What the source step placed: every file of a clone (and its ".git"), or the top-level
    // files and folders of a local copy.
    QStringList source;
    // Further files and folders the steps made: plugin build folders, the benchmark report, the
    // plugin instructions, the installation marker.
    QStringList other;
    // Folders a run made that an uninstall could not remove yet: each goes once it is empty.
    QStringList folders;
    // The files the installation runs made inside each recorded folder (the environment and
    // the folders among source and other), relative to it and "/" separated, links included:
    // an uninstall removes those and keeps whatever else a user put there. A folder missing
    // here was recorded by an installer that kept no such list.
    std::map<QString, QStringList> folder_files;
    std::optional<RecordedBundle> plugin_bundle;
    QString shortcut;
    std::optional<RecordedServer> server;

    bool operator==(const InstallationRecord&) const = default;
};

class DamagedRecordError : public VelmoraError {
public:
    using VelmoraError::VelmoraError;
};

// The record as its JSON text (UTF-8, two-blank indent, members in a fixed order).
QByteArray record_to_json(const InstallationRecord& record);
// Reads a record; throws DamagedRecordError saying what is wrong (not JSON, a member of the
// wrong kind, a relative or empty path).
InstallationRecord record_from_json(const QByteArray& json);

// Every path a record names, the installation folder first (the folders of folder_files
// among them, not the names inside them).
QStringList record_paths(const InstallationRecord& record);

// Every file and link below `folder` (a link to a folder is listed, not entered), as paths
// relative to it, "/" separated: what folder_files lists.
QStringList files_in_folder(const QString& folder);

QString installation_record_path(const QString& folder);
// Reads the record of a folder: nullopt when there is none; throws DamagedRecordError.
std::optional<InstallationRecord> load_installation_record(const QString& folder);
// Writes it aside and moves it over the old one, so a record is never half written. Throws
// VelmoraError with the system's reason.
void save_installation_record(const QString& folder, const InstallationRecord& record);
