/*
 * Decides from text alone which paths a record may name and which files count as the
 * installation's, and words some of the lines shown to the user. The path checks build on one
 * another: `clean` gives a comparable form, `path_inside` and `same_path` compare it, and
 * `paths_outside` applies both to a whole record, so that a caller can refuse a record when the
 * list is not empty. `kept_version_record` rewrites a record for another folder, and its result
 * goes through that same check before a plan is made from it. No state is shared between calls.
 */
#include "installer/uninstall/uninstall_rules.h"

#include "installer/steps/plugin_build_rules.h"
#include "installer/steps/server_files.h"
#include "installer/steps/source_rules.h"

#include <QDir>
#include <QFileInfo>

namespace {

// A path read by the rules of the system it is on: only Windows takes "\\" for a separator;
// elsewhere it is a character of a file name, and "Velmora\\Documents" is a sibling folder.
QString plain(const QString& path, Os os)
{
    return QDir::cleanPath(os == Os::Windows ? QString(path).replace(u'\\', u'/') : path);
}

// As `plain`, and letter case ignored on Windows: for comparing.
QString clean(const QString& path, Os os)
{
    return os == Os::Windows ? plain(path, os).toLower() : plain(path, os);
}

// `path_inside` alone would accept any depth, so the parent is compared too: "/d/a/b" lies inside
// "/d", but its parent is "/d/a", so it is refused.
bool directly_in(const QString& path, const QString& folder, Os os)
{
    return path_inside(path, folder, os) && same_path(QFileInfo(clean(path, os)).path(), folder, os);
}

// Of the desktop, only the files the installer writes there by name: a record cannot make it
// remove anything else the user keeps on it.
bool installer_file_on_desktop(const QString& path, const QString& desktop, Os os, bool shortcut)
{
    if (!directly_in(path, desktop, os))
        return false;
    const QString name = QFileInfo(path).fileName();
    if (!shortcut)
        return name == QLatin1String(vst_instructions_file_name);
    // The shortcut names of all three systems are accepted, not only the one for `os`.
    for (const Os system : {Os::Windows, Os::MacOs, Os::Linux})
        if (name == desktop_shortcut_name(system))
            return true;
    return false;
}

}  // namespace

bool path_inside(const QString& path, const QString& folder, Os os)
{
    const QString p = clean(path, os);
    QString f = clean(folder, os);
    if (f.isEmpty() || p.isEmpty())
        return false;
    // The closing separator keeps "/opt/app2" from counting as inside "/opt/app". A root such as
    // "/" already ends in one and must not get a second.
    if (!f.endsWith(u'/'))
        f += u'/';
    return p.startsWith(f) && p.size() > f.size();
}

bool same_path(const QString& a, const QString& b, Os os)
{
    // Two empty paths are not the same: an unset field must not match an unset folder.
    return !a.isEmpty() && clean(a, os) == clean(b, os);
}

QStringList paths_outside(const InstallationRecord& r, const UninstallRoots& roots, Os os)
{
    QStringList outside;
    const QString& folder = roots.installation_folder;
    if (!same_path(r.installation_folder, folder, os))
        outside << r.installation_folder;
    // An empty path is a field the record does not set, so it is no violation.
    const auto inside = [&](const QString& path) {
        if (!path.isEmpty() && !path_inside(path, folder, os))
            outside << path;
    };
    for (const QString& p : {r.environment, r.models_folder, r.env_file, r.logs})
        inside(p);
    if (r.model)
        inside(r.model->path);
    for (const QString& p : r.source + r.folders)
        inside(p);
    // These may also be the plugin instructions on the desktop; `false` asks for that name instead
    // of a shortcut's.
    for (const QString& p : r.other)
        if (!path_inside(p, folder, os) && !installer_file_on_desktop(p, roots.desktop, os, false))
            outside << p;
    if (!r.shortcut.isEmpty() && !installer_file_on_desktop(r.shortcut, roots.desktop, os, true))
        outside << r.shortcut;
    if (r.plugin_bundle) {
        const QString& bundle = r.plugin_bundle->path;
        // With no VST folders given, as for a kept older version, no bundle is accepted.
        const bool in_vst = std::any_of(roots.vst_folders.begin(), roots.vst_folders.end(),
                                        [&](const QString& vst) { return directly_in(bundle, vst, os); });
        // Only the bundle the installer names so: another vendor's plugin beside it is not ours,
        // whatever the record says.
        if (!in_vst || QFileInfo(clean(bundle, os)).fileName() != clean(QString::fromUtf16(installed_bundle_name), os))
            outside << bundle;
    }
    return outside;
}

InstallationRecord kept_version_record(const InstallationRecord& record, const QString& folder, const QString& kept,
                                       Os os)
{
    // `plain` rather than `clean`, because the result is a path to use and must keep its letter
    // case.
    QString base = plain(folder, os);
    if (!base.endsWith(u'/'))
        base += u'/';
    // Empty for a path outside `folder`: it is no part of the kept version.
    const auto moved = [&](const QString& path) -> QString {
        if (same_path(path, folder, os))
            return kept;
        if (!path_inside(path, folder, os))
            return {};
        // With folder "/opt/v" and kept "/opt/v.old", base is "/opt/v/" (7 characters), so
        // "/opt/v/models/m" loses those 7 and becomes "/opt/v.old/models/m".
        return QDir::cleanPath(kept + u'/' + plain(path, os).mid(base.size()));
    };
    const auto moved_list = [&](const QStringList& paths) {
        QStringList out;
        for (const QString& path : paths)
            if (const QString there = moved(path); !there.isEmpty())
                out << there;
        return out;
    };
    InstallationRecord result = record;
    result.installation_folder = kept;
    // A caller that turns the paths back for storing has to put the recorded value back
    // afterwards, as this is set on every call.
    result.folder_created = true;
    for (QString* path : {&result.environment, &result.models_folder, &result.env_file, &result.logs, &result.shortcut})
        *path = moved(*path);
    if (result.model) {
        result.model->path = moved(result.model->path);
        if (result.model->path.isEmpty())
            result.model.reset();
    }
    result.source = moved_list(record.source);
    result.other = moved_list(record.other);
    result.folders = moved_list(record.folders);
    result.folder_files.clear();
    // Only the keys move: the listed files are paths inside their folder and hold wherever it
    // stands.
    for (const auto& [listed, files] : record.folder_files)
        if (const QString there = moved(listed); !there.isEmpty())
            result.folder_files[there] = files;
    result.plugin_bundle.reset();
    result.server.reset();
    return result;
}

bool shortcut_points_at(const QByteArray& content, const QString& folder, Os os)
{
    const QString forward = QDir::cleanPath(QString(folder).replace(u'\\', u'/'));
    const QString back = QString(forward).replace(u'/', u'\\');
    const Qt::CaseSensitivity cs = os == Os::Windows ? Qt::CaseInsensitive : Qt::CaseSensitive;
    const QString utf8 = QString::fromUtf8(content);
    // UTF-16 text may start at an even or an odd byte.
    const auto utf16_from = [&content](qsizetype offset) {
        const QByteArray bytes = content.mid(offset);
        return QString::fromUtf16(reinterpret_cast<const char16_t*>(bytes.constData()), bytes.size() / 2);
    };
    const QString latin1 = QString::fromLatin1(content);
    // The encoding is not known, so the bytes are read in each of these ways and one match is
    // enough. A UTF-16 path that starts at an odd byte is garbled when read from offset 0, hence
    // the second reading.
    for (const QString& text : {utf8, utf16_from(0), utf16_from(1), latin1}) {
        for (const QString& name : {forward, back}) {
            // The folder, ended by a separator, a quote or the end of a line: not a folder
            // whose name merely begins the same.
            qsizetype at = 0;
            while ((at = text.indexOf(name, at, cs)) >= 0) {
                const qsizetype end = at + name.size();
                // The end of the text is treated like a NUL, which also ends a path stored inside
                // binary content.
                const char16_t next = end == text.size() ? u'\0' : text.at(end).unicode();
                if (next == u'\0' || next == u'/' || next == u'\\' || next == u'"' || next == u'\r'
                    || next == u'\n')
                    return true;
                // This hit was only the start of a longer name, such as "C:/App2" for "C:/App"; a
                // later one may still be the folder itself.
                at = end;
            }
        }
    }
    return false;
}

QString human_size(qint64 bytes)
{
    const char* units[] = {"B", "KB", "MB", "GB", "TB"};
    double value = double(bytes);
    int unit = 0;
    // Steps are of 1000, not 1024: 2500000000 is divided three times and gives "2.5 GB". The limit
    // of 4 keeps `unit` within the array, so larger sizes stay in TB.
    while (value >= 1000.0 && unit < 4) {
        value /= 1000.0;
        ++unit;
    }
    if (unit == 0)
        return QStringLiteral("%1 B").arg(bytes);
    // One decimal below 10, none from there on: 310000 gives "310 KB".
    return QStringLiteral("%1 %2").arg(value, 0, 'f', value < 10 ? 1 : 0).arg(QLatin1String(units[unit]));
}

QString kept_files_line(const QStringList& names)
{
    constexpr qsizetype shown = 10;
    // The count covers all names, not just those shown. The names are filled in last, so a "%1"
    // within a file name is not taken for a placeholder.
    QString line = QStringLiteral("Kept %1 files that Velmora did not install: %2")
                       .arg(names.size())
                       .arg(quoted_name_list(names.mid(0, shown)));
    // 13 names give the first 10 and " and 3 more".
    if (names.size() > shown)
        line += QStringLiteral(" and %1 more").arg(names.size() - shown);
    return line;
}

bool made_by_installation(const QSet<QString>& listed, const QString& inside)
{
    if (listed.contains(inside))
        return true;
    // Only the immediate parent counts: "app/__pycache__/x.pyc" passes, while a bare "x.pyc" has
    // one part and must be listed. The size check also guards the index of the parent.
    const QStringList parts = inside.split(u'/');
    return parts.size() >= 2 && parts[parts.size() - 2] == u"__pycache__" && parts.last().endsWith(u".pyc");
}
