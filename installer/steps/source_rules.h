#pragma once

#include "core/os.h"
#include "installer/steps/git_calls.h"

#include <QProcessEnvironment>
#include <QString>
#include <QStringList>

// The entries that make the installer's own folder a working copy of the server's repository.
const QStringList& repository_markers();

// Top-level names of the installer's own folder that a local copy never takes.
bool excluded_from_local_copy(const QString& name);

// A path as text in the system's normal form: separators unified, doubled separators and "."
// parts dropped; ".." and links stay as written, letter case as it stands.
QString normal_path_text(const QString& path, Os os);
bool same_path_text(const QString& a, const QString& b, Os os);

// Modes on macOS and Linux. A top-level file of a local copy is a script by its last extension;
// inside a tree ".exe" counts as well.
int top_level_file_mode(const QString& name);
int tree_file_mode(const QString& name);
inline constexpr int folder_mode = 0755;

// Whether a repository address may be handed to Git: a URL of a transport Git fetches with
// (https, http, ssh, git, file; IPv6 literals included), an scp-like "user@host:path", or a
// local path. Anything that Git could read as an option, a remote helper ("ext::…", any other
// or malformed scheme such as "1x://") or a second line is not.
bool plain_repository_address(const QString& address);
// The address for a log line, its user part (which may hold a password) masked.
QString address_for_log(const QString& address);

QStringList shallow_clone_command(const QString& address, const QString& folder);
QStringList full_clone_command(const QString& address, const QString& folder);


// "velmora_clone_{unix time}" beside the installation folder.
QString fallback_clone_folder(const QString& install_dir, qint64 unix_time);

// ['server', 'vst']
QString quoted_name_list(const QStringList& names);
