/*
 * Finds the folder the VST3 plug-in should go to. scan_vst_folder drives the rest:
 * vst_folder_candidates lists the places in order of preference, remove_duplicate_folders drops
 * those that resolve_path shows to be the same place, and the first one that is an existing folder
 * wins. When none is, default_vst_folder gives the answer. The file system is only read, and the
 * order of the candidates is kept throughout, since it decides the result.
 */
#include "installer/detection/vst_folder.h"

#include "installer/detection/install_paths.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSet>

namespace {

struct WindowsFolders {
    QString program_files;
    QString program_files_x86;
    QString roaming;
    QString dot;
};

WindowsFolders windows_folders(const QString& home, const QProcessEnvironment& environment)
{
    // The fallback applies only when the variable is absent; one that is set but empty is used as
    // it is.
    const QString pf =
        environment.value(QStringLiteral("PROGRAMFILES"), QStringLiteral("C:/Program Files"));
    const QString pf86 = environment.value(QStringLiteral("PROGRAMFILES(X86)"),
                                           QStringLiteral("C:/Program Files (x86)"));
    const Os os = Os::Windows;
    return {join_path(pf, QStringLiteral("Common Files/VST3"), os),
            join_path(pf86, QStringLiteral("Common Files/VST3"), os),
            join_path(home, QStringLiteral("AppData/Roaming/VST3"), os),
            join_path(home, QStringLiteral(".vst3"), os)};
}

// Windows compares paths without regard to letter case or the kind of slash.
QString windows_path_key(const QString& path)
{
    return QDir::cleanPath(QDir::fromNativeSeparators(path)).toLower();
}

}  // namespace

QStringList vst_folder_candidates(Os os, bool is_admin, const QString& home,
                                  const QProcessEnvironment& environment,
                                  const std::function<bool(const QString&)>& is_folder)
{
    if (os == Os::Windows) {
        const WindowsFolders w = windows_folders(home, environment);
        // An administrator gets the machine-wide folders first, another user the folders below the
        // home folder. The first entry has to stay in step with default_vst_folder.
        QStringList list = is_admin ? QStringList{w.program_files, w.program_files_x86, w.roaming, w.dot}
                                    : QStringList{w.roaming, w.dot, w.program_files, w.program_files_x86};
        // Holds comparison keys, not paths to show: "C:\VST3Plugins" and "c:/vst3plugins/" both
        // become "c:/vst3plugins".
        QSet<QString> known;
        for (const QString& p : list)
            known.insert(windows_path_key(p));
        for (const char* custom :
             {"C:/VSTPlugins/VST3", "C:/VST3Plugins", "D:/VSTPlugins/VST3", "D:/VST3Plugins"}) {
            const QString path = to_native_separators(QString::fromLatin1(custom), os);
            // The standard folders are listed whether they exist or not, but a custom one only
            // when it is there. The key test keeps out a custom folder that a standard path
            // already names, such as when PROGRAMFILES has been moved.
            if (is_folder(path) && !known.contains(windows_path_key(path))) {
                list << path;
                known.insert(windows_path_key(path));
            }
        }
        return list;
    }
    if (os == Os::MacOs)
        return {QStringLiteral("/Library/Audio/Plug-Ins/VST3"),
                join_path(home, QStringLiteral("Library/Audio/Plug-Ins/VST3"), os)};
    return {join_path(home, QStringLiteral(".vst3"), os),
            QStringLiteral("/usr/lib/vst3"),
            QStringLiteral("/usr/local/lib/vst3"),
            QStringLiteral("/usr/lib/x86_64-linux-gnu/vst3"),
            QStringLiteral("/usr/lib64/vst3"),
            join_path(home, QStringLiteral(".local/lib/vst3"), os),
            QStringLiteral("/opt/vst3"),
            QStringLiteral("/usr/share/vst3")};
}

// For each system and kind of rights this equals the first entry of vst_folder_candidates, so the
// default is also the most wanted folder.
QString default_vst_folder(Os os, bool is_admin, const QString& home,
                           const QProcessEnvironment& environment)
{
    if (os == Os::Windows) {
        const WindowsFolders w = windows_folders(home, environment);
        return is_admin ? w.program_files : w.roaming;
    }
    if (os == Os::MacOs)
        return QStringLiteral("/Library/Audio/Plug-Ins/VST3");
    return join_path(home, QStringLiteral(".vst3"), os);
}

// Walks the path one name at a time, with `resolved` holding the link-free part and `pending` the
// names still to look at. Take /a/link/x where link points to /b: at "link", pending becomes [b,
// x] and resolved goes back to the root, so the walk ends at /b/x. A name that does not exist is
// not a link and is simply appended, which is why missing folders resolve too.
QString resolve_path(const QString& path)
{
    // Root ("" for "/", "C:" for a drive) and the folder names below it.
    auto split = [](const QString& absolute, QString& root, QStringList& parts) {
        parts = QDir::cleanPath(absolute).split(u'/', Qt::SkipEmptyParts);
        root.clear();
        // A path without a leading slash starts with its drive: "C:/x/y" gives root "C:" and parts
        // [x, y]. For "/x/y" the root stays empty, and the slash comes back when the names are
        // joined.
        if (!absolute.startsWith(u'/') && !parts.isEmpty())
            root = parts.takeFirst();
    };
    QString root;
    QStringList pending;
    split(QDir::current().absoluteFilePath(path), root, pending);
    QString resolved = root;
    int links_followed = 0;
    while (!pending.isEmpty()) {
        const QString next = resolved + u'/' + pending.takeFirst();
        const QFileInfo info(next);
        if (!info.isSymLink()) {
            resolved = next;
            continue;
        }
        // Bounds the walk, since two links that point at each other would refill `pending` for
        // ever. Forty links are followed; the next one gives the empty result.
        if (++links_followed > 40)
            return {};
        // The target as the link names it, made absolute from the link's folder; the names
        // after the link are looked at below the target.
        QStringList target_parts;
        split(info.symLinkTarget(), root, target_parts);
        pending = target_parts + pending;
        // Starts again from the target's root, which may be another drive, so that links inside
        // the target's own path are followed as well.
        resolved = root;
    }
    // With no names left below it, the root needs its slash back: "" becomes "/" and "C:" becomes
    // "C:/".
    return resolved == root ? root + u'/' : resolved;
}

QStringList remove_duplicate_folders(const QStringList& candidates)
{
    QStringList kept;
    QSet<QString> seen;
    for (const QString& candidate : candidates) {
        const QString resolved = resolve_path(candidate);
        // A candidate that cannot be resolved is compared as written. Using the empty result as
        // the key would make all such candidates count as one folder.
        const QString key = resolved.isEmpty() ? candidate : resolved;
        if (seen.contains(key))
            continue;
        seen.insert(key);
        kept << candidate;
    }
    return kept;
}

QString scan_vst_folder(Os os, bool is_admin, const QString& home,
                        const QProcessEnvironment& environment,
                        const TextSink& print)
{
    print(QStringLiteral("Detecting VST3 folder (initial scan, output to console):"));
    const auto is_folder = [](const QString& path) { return QFileInfo(path).isDir(); };
    // Duplicates go before the loop, so a folder reached by two names is checked and reported
    // once, under the more wanted name.
    const QStringList candidates =
        remove_duplicate_folders(vst_folder_candidates(os, is_admin, home, environment, is_folder));
    auto flag = [](bool value) { return value ? QStringLiteral("True") : QStringLiteral("False"); };
    for (const QString& path : candidates) {
        const QFileInfo info(path);
        const bool exists = info.exists();
        // QFileInfo looks through links, so a link to a folder counts as a folder and a dangling
        // link as not existing. A plain file is reported with "Exists: True, IsDir: False" and
        // passed over.
        const bool is_dir = exists && info.isDir();
        print(QStringLiteral("  Checking: ") + path + QStringLiteral(" (Exists: ") + flag(exists)
              + QStringLiteral(", IsDir: ") + flag(is_dir) + u')');
        if (is_dir) {
            print(QStringLiteral("  Found existing VST3 folder: ") + path);
            return path;
        }
    }
    const QString fallback = default_vst_folder(os, is_admin, home, environment);
    print(QStringLiteral("  No suitable existing VST3 folder found. Defaulting to: ") + fallback
          + QStringLiteral(" (will be created if necessary)."));
    return fallback;
}
