#include "installer/steps/source_rules.h"

#include "installer/steps/git_calls.h"

#include <QDir>
#include <QFileInfo>
#include <QRegularExpression>
#include <QUrl>

const QStringList& repository_markers()
{
    static const QStringList markers{u"main.py"_qs, u"vst"_qs,        u"server"_qs,
                                     u"core"_qs,    u"install.bat"_qs, u"install.sh"_qs};
    return markers;
}

bool excluded_from_local_copy(const QString& name)
{
    static const QStringList names{
        u".git"_qs,       u".DS_Store"_qs, u"Thumbs.db"_qs,   u".directory"_qs,     u".gitignore"_qs,
        u".gitmodules"_qs, u"installer.py"_qs, u".pytest_cache"_qs, u"screenshot.png"_qs, u"env"_qs,
        u"dist"_qs,       u"venv"_qs,      u"build"_qs,       u"models"_qs,         u"__pycache__"_qs,
        u"node_modules"_qs, u".env"_qs};
    return name.endsWith(u".pyc"_qs) || names.contains(name);
}

QString normal_path_text(const QString& path, Os os)
{
    QString text = path;
    if (os == Os::Windows)
        text.replace(u'\\', u'/');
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
    if (joined.isEmpty())
        joined = u"."_qs;
    if (os == Os::Windows)
        joined.replace(u'/', u'\\');
    return joined;
}

bool same_path_text(const QString& a, const QString& b, Os os)
{
    return normal_path_text(a, os) == normal_path_text(b, os);
}

int top_level_file_mode(const QString& name)
{
    const qsizetype dot = name.lastIndexOf(u'.');
    // A leading dot marks a hidden name, not an extension.
    const QString extension = dot > 0 ? name.mid(dot) : QString();
    return extension == u".py"_qs || extension == u".sh"_qs || extension == u".bat"_qs ? 0755 : 0644;
}

int tree_file_mode(const QString& name)
{
    for (const QString& end : {u".py"_qs, u".sh"_qs, u".bat"_qs, u".exe"_qs})
        if (name.endsWith(end))
            return 0755;
    return 0644;
}

bool plain_repository_address(const QString& address)
{
    if (address.isEmpty() || address.startsWith(u'-') || address.trimmed() != address)
        return false;
    for (const QChar c : address)
        if (c.category() == QChar::Other_Control)
            return false;
    // Git hands "transport::address" to a remote helper, which may run any command.
    if (address.contains(u"::"_qs))
        return false;
    static const QRegularExpression scheme(u"^([A-Za-z][A-Za-z0-9+.-]*)://"_qs);
    const auto match = scheme.match(address);
    if (match.hasMatch()) {
        static const QStringList transports{u"https"_qs, u"http"_qs, u"ssh"_qs, u"git"_qs,
                                            u"file"_qs, u"git+ssh"_qs, u"ssh+git"_qs};
        if (!transports.contains(match.captured(1).toLower()))
            return false;
        return address.size() > match.capturedLength();
    }
    return true;  // a local path or an scp-like address
}

QString address_for_log(const QString& address)
{
    QUrl url(address, QUrl::StrictMode);
    if (!url.isValid() || url.scheme().isEmpty() || url.password().isEmpty())
        return address;
    url.setPassword(u"***"_qs);
    return url.toString();
}

QStringList shallow_clone_command(const QString& address, const QString& folder)
{
    return git_clone_command({u"--depth"_qs, u"1"_qs, u"--single-branch"_qs, u"--branch"_qs, u"main"_qs},
                             address, folder);
}

QStringList full_clone_command(const QString& address, const QString& folder)
{
    return git_clone_command({}, address, folder);
}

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
