/*
 * Holds the rules the source step follows, as functions that work on text and leave the disk
 * alone. They decide what marks a working copy, which names a local copy skips, which mode a file
 * gets and whether a repository address may go to Git. plain_repository_address has to be asked
 * before a clone command is built, because the command builders do not check the address
 * themselves.
 */
#include "installer/steps/source_rules.h"

#include "installer/platform/command_text.h"
#include "installer/steps/git_calls.h"

#include <QDir>
#include <QFileInfo>
#include <QRegularExpression>

// The caller wants all six present; if one is missing, the source is cloned instead of copied.
const QStringList& repository_markers()
{
    static const QStringList markers{u"main.py"_qs, u"vst"_qs,        u"server"_qs,
                                     u"core"_qs,    u"install.bat"_qs, u"install.sh"_qs};
    return markers;
}

// Names match whole and by case: "build" is skipped and "builder" is copied. Only ".pyc" is tested
// as an ending.
bool excluded_from_local_copy(const QString& name)
{
    static const QStringList names{
        u".git"_qs,       u".DS_Store"_qs, u"Thumbs.db"_qs,   u".directory"_qs,     u".gitignore"_qs,
        u".gitmodules"_qs, u"installer.py"_qs, u".pytest_cache"_qs, u"screenshot.png"_qs, u"env"_qs,
        u"dist"_qs,       u"venv"_qs,      u"build"_qs,       u"models"_qs,         u"__pycache__"_qs,
        u"node_modules"_qs, u".env"_qs};
    return name.endsWith(u".pyc"_qs) || names.contains(name);
}

// On Windows "C:/a//b/./c\" is split into C:, a, b, ".", c and comes back as "C:\a\b\c".
QString normal_path_text(const QString& path, Os os)
{
    QString text = path;
    if (os == Os::Windows)
        text.replace(u'\\', u'/');
    // Both flags are taken before the split, which drops empty parts and with them the leading
    // slashes.
    const bool absolute = text.startsWith(u'/');
    // A Windows network path keeps its leading pair.
    const bool unc = os == Os::Windows && text.startsWith(u"//"_qs) && !text.startsWith(u"///"_qs);
    QStringList parts;
    for (const QString& part : text.split(u'/', Qt::SkipEmptyParts))
        if (part != u"."_qs)
            parts << part;
    QString joined = parts.join(u'/');
    if (unc)
        joined.prepend(u"//"_qs);
    else if (absolute)
        joined.prepend(u'/');
    // Empty text and "./" both become "."; the root "/" does not get here empty, as its slash has
    // been put back.
    if (joined.isEmpty())
        joined = u"."_qs;
    if (os == Os::Windows)
        joined.replace(u'/', u'\\');
    return joined;
}

// Compares text alone, so a link and its target count as different paths.
bool same_path_text(const QString& a, const QString& b, Os os)
{
    return normal_path_text(a, os) == normal_path_text(b, os);
}

int top_level_file_mode(const QString& name)
{
    // The last dot decides: "a.tar.sh" gives ".sh" and 0755, while a file named just ".sh" has its
    // dot at 0 and gets 0644.
    const qsizetype dot = name.lastIndexOf(u'.');
    // A leading dot marks a hidden name, not an extension.
    const QString extension = dot > 0 ? name.mid(dot) : QString();
    return extension == u".py"_qs || extension == u".sh"_qs || extension == u".bat"_qs ? 0755 : 0644;
}

// Tests plain endings, so here a file named just ".sh" does get 0755.
int tree_file_mode(const QString& name)
{
    for (const QString& end : {u".py"_qs, u".sh"_qs, u".bat"_qs, u".exe"_qs})
        if (name.endsWith(end))
            return 0755;
    return 0644;
}

namespace {

// Git's own test for a scheme character: alphanumeric, and after the first also "+", "." or "-".
bool git_scheme_char(QChar c, bool first)
{
    // The ASCII limit is needed because isLetterOrNumber() also accepts letters such as "é".
    const bool alphanumeric = c.unicode() < 128 && c.isLetterOrNumber();
    return alphanumeric || (!first && (c == u'+' || c == u'.' || c == u'-'));
}

}  // namespace

bool plain_repository_address(const QString& address)
{
    // A leading "-" would be read by Git as an option.
    if (address.isEmpty() || address.startsWith(u'-') || address.trimmed() != address)
        return false;
    for (const QChar c : address)
        if (c.category() == QChar::Other_Control)
            return false;
    // Where Git's reading of a scheme ends: "that::rest" makes Git run the remote helper
    // "git-remote-that" (even with "that" empty), "that://rest" is a URL of transport "that".
    qsizetype end = 0;
    // "ext::x" stops at 3 and leaves "::x", which is refused; "user@host:path" stops at "@" and is
    // accepted below as no URL.
    while (end < address.size() && git_scheme_char(address.at(end), end == 0))
        ++end;
    const QStringView rest = QStringView(address).mid(end);
    if (rest.startsWith(u"::"))
        return false;
    if (!rest.startsWith(u"://"))
        return true;  // a local path or an scp-like "user@host:path"
    // Stricter than the scan above, which lets a digit come first.
    static const QRegularExpression scheme(u"^[A-Za-z][A-Za-z0-9+.-]*$"_qs);
    const QString name = address.left(end);
    static const QStringList transports{u"https"_qs, u"http"_qs,    u"ssh"_qs,    u"git"_qs,
                                        u"file"_qs,  u"git+ssh"_qs, u"ssh+git"_qs};
    // Any other scheme, one that starts with a digit included, would be handed to a helper.
    if (!scheme.match(name).hasMatch() || !transports.contains(name.toLower()))
        return false;
    return rest.size() > 3;
}

QString address_for_log(const QString& address)
{
    return mask_credentials(address);
}

// Fetches the newest commit of "main" alone. The full clone names no branch, so as a retry it can
// also serve a repository without "main".
QStringList shallow_clone_command(const QString& address, const QString& folder)
{
    return git_clone_command({u"--depth"_qs, u"1"_qs, u"--single-branch"_qs, u"--branch"_qs, u"main"_qs},
                             address, folder);
}

QStringList full_clone_command(const QString& address, const QString& folder)
{
    return git_clone_command({}, address, folder);
}

// cleanPath drops a trailing slash, without which the new folder would land inside install_dir:
// "/opt/app/" at 1700000000 gives "/opt/velmora_clone_1700000000". previous_fallback finds these
// folders by the same prefix, so both must change together.
QString fallback_clone_folder(const QString& install_dir, qint64 unix_time)
{
    const QString parent = QFileInfo(QDir::cleanPath(install_dir)).path();
    return QDir(parent).filePath(u"velmora_clone_%1"_qs.arg(unix_time));
}

QString quoted_name_list(const QStringList& names)
{
    QStringList quoted;
    for (const QString& name : names)
        quoted << u'\'' + name + u'\'';
    return u'[' + quoted.join(u", "_qs) + u']';
}
