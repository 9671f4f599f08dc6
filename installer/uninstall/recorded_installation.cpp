/*
 * Finds the installation folder a command is to work on and reads its record, passing it on only
 * if it names nothing outside the permitted places. requested_installation_folder settles the path
 * and installation_folder_problem explains why it cannot be used. read_checked_record then loads
 * the record, builds the permitted places with record_roots and compares the two. Callers supply
 * `nothing_done`, which closes each message.
 */
#include "installer/uninstall/recorded_installation.h"

#include "installer/detection/install_paths.h"
#include "installer/detection/vst_folder.h"
#include "installer/uninstall/entry_removal.h"

#include <QDir>
#include <QFileInfo>

namespace {

QString shown(const QString& path)
{
    return QDir::toNativeSeparators(path);
}

}  // namespace

QString requested_installation_folder(const InstallerRequest& request, const InstallerHost& host)
{
    // Without a given path the default depends on administrator rights; a host with no check_admin
    // counts as having none.
    const QString given = request.install_path ? *request.install_path
                                               : default_install_path(host.os, host.check_admin && host.check_admin(), host.home);
    // A relative path is resolved against the current directory, and parts such as `..` are folded
    // away: `x/../y` becomes `y` under it.
    return QDir::cleanPath(QDir(given).absolutePath());
}

std::optional<QString> installation_folder_problem(const QString& folder, const QString& nothing_done)
{
    const QFileInfo info(folder);
    // Must come before the isDir test, which follows links and would accept a link to a folder.
    if (info.isSymLink())
        return QStringLiteral("%1 is a link to %2; %3. Give the folder itself: --install-path=%2")
            .arg(shown(folder), shown(info.symLinkTarget()), nothing_done);
    if (!entry_exists(folder))
        return QStringLiteral("The folder %1 does not exist; %2").arg(shown(folder), nothing_done);
    if (!info.isDir())
        return QStringLiteral("%1 is not a folder; %2").arg(shown(folder), nothing_done);
    return std::nullopt;
}

// Starts from the folder and the desktop, then gathers VST3 folders from the machine, the command
// line and the record.
UninstallRoots record_roots(const QString& folder, const InstallerRequest& request, const InstallerHost& host,
                            const InstallationRecord& record)
{
    UninstallRoots roots;
    roots.installation_folder = folder;
    roots.desktop = QDir(host.home).filePath(QStringLiteral("Desktop"));
    const auto is_folder = [](const QString& path) { return QFileInfo(path).isDir(); };
    // Where an installation, with or without administrator rights, may have put the bundle.
    for (const bool admin : {false, true}) {
        roots.vst_folders << vst_folder_candidates(host.os, admin, host.home, host.environment, is_folder);
        // The default is added beside the candidates, whether or not it exists now.
        roots.vst_folders << default_vst_folder(host.os, admin, host.home, host.environment);
    }
    if (request.vst_path)
        roots.vst_folders << *request.vst_path;
    // The folder the installation run itself used, chosen perhaps weeks ago: only a bundle of
    // the installer's own name, whose every file is as installed, is taken from it.
    if (record.plugin_bundle && !record.plugin_bundle->vst_folder.isEmpty())
        roots.vst_folders << record.plugin_bundle->vst_folder;
    return roots;
}

// Exactly one of `record` and `error` is filled on return.
RecordReading read_checked_record(const QString& folder, const InstallerRequest& request,
                                  const InstallerHost& host, const QString& nothing_done)
{
    RecordReading reading;
    try {
        reading.record = load_installation_record(folder);
    } catch (const DamagedRecordError& e) {
        // A damaged record is told apart from a missing one, which load_installation_record
        // reports as an empty optional.
        reading.error = QStringLiteral("The installation record %1 is damaged (%2); %3")
                            .arg(shown(installation_record_path(folder)), e.message(), nothing_done);
        return reading;
    }
    if (!reading.record) {
        reading.error = shown(folder) + QStringLiteral(" holds no Velmora installation record; ") + nothing_done;
        return reading;
    }
    const QStringList outside = paths_outside(*reading.record, record_roots(folder, request, host, *reading.record), host.os);
    if (!outside.isEmpty()) {
        QStringList names;
        for (const QString& p : outside)
            names << shown(p);
        reading.error = QStringLiteral("The installation record %1 names paths outside the installation folder, "
                                       "the VST3 folder and the desktop: %2; %3")
                            .arg(shown(installation_record_path(folder)), names.join(QStringLiteral(", ")), nothing_done);
        // Dropping the record along with setting the error keeps a caller from acting even on its
        // permitted paths.
        reading.record.reset();
    }
    return reading;
}
