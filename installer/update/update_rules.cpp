/*
 * Names the sibling folders an update uses and decides which entries of the present tree move to
 * the new one. The walk turns the record's absolute paths into sets relative to the folder, then
 * descends from the top and collects paths without moving anything. It enters a folder only where
 * the answer differs inside it, so the result mixes whole folders with single files.
 */
#include "installer/update/update_rules.h"

#include "installer/pipeline/installation_marker.h"

#include <QDir>
#include <QFileInfo>
#include <QSet>

#include <algorithm>

QString update_folder_for(const QString& folder, const QString& ref)
{
    QString name;
    for (const QChar c : ref)
        name += c.isLetterOrNumber() || c == u'.' || c == u'_' || c == u'-' ? c : QChar(u'-');
    // A name of dots alone would climb out of the folder's parent.
    if (name.isEmpty() || std::all_of(name.begin(), name.end(), [](QChar c) { return c == u'.'; }))
        name = QStringLiteral("ref");
    // With folder "/opt/app", the ref "feature/new ui" gives "/opt/app.update-feature-new-ui", and
    // ".." gives "/opt/app.update-ref".
    return folder + QStringLiteral(".update-") + name.left(80);
}

QString previous_folder_for(const QString& folder, const QDateTime& when)
{
    return folder + QStringLiteral(".previous-") + when.toUTC().toString(QStringLiteral("yyyyMMdd-HHmmss"));
}

QStringList previous_folders(const QString& folder)
{
    const QFileInfo info(folder);
    const QString prefix = info.fileName() + QStringLiteral(".previous-");
    QStringList found;
    for (const QFileInfo& entry : QDir(info.path()).entryInfoList(QDir::Dirs | QDir::NoDotAndDotDot | QDir::Hidden))
        if (entry.fileName().startsWith(prefix) && !entry.isSymLink())
            found << entry.absoluteFilePath();
    // Parent and prefix are the same for the paths found, so the fixed-width time decides and
    // descending text order is newest first.
    std::sort(found.begin(), found.end(), std::greater<>());
    return found;
}

namespace {

class CarriedWalk {
public:
    CarriedWalk(const QString& folder, const InstallationRecord& record) : folder_(QDir::cleanPath(folder))
    {
        for (const QString& path : record.source)
            if (const QString rel = relative(path); !rel.isEmpty())
                source_ << rel;
        for (const QString& path : record.other)
            if (const QString rel = relative(path); !rel.isEmpty())
                other_ << rel;
        bookkeeping_ << QString::fromUtf16(installation_record_name) << QString::fromUtf16(installation_marker_name)
                     << QStringLiteral(".velmora-lock") << relative(record.environment);
        bookkeeping_.remove(QString());
    }

    QStringList walk()
    {
        visit(QString());
        return carried_;
    }

private:
    QString relative(const QString& path) const
    {
        // The added "/" keeps siblings out: for "/opt/app", "/opt/app/env" becomes "env", while
        // "/opt/app2/env" and the folder itself give an empty string.
        const QString clean = QDir::cleanPath(path);
        return clean.startsWith(folder_ + u'/') ? clean.mid(folder_.size() + 1) : QString();
    }

    static bool under_any(const QString& rel, const QSet<QString>& set)
    {
        // Looks strictly below `rel`: for "src", a recorded "src/a.py" counts but "src" itself
        // does not.
        for (const QString& p : set)
            if (p.startsWith(rel + u'/'))
                return true;
        return false;
    }

    // A copied source names whole folders: what lies in them is the old source too.
    bool in_source(const QString& rel) const
    {
        // Climbs by dropping the last part: "a/b/c", "a/b", "a", then empty, which ends the loop.
        for (QString p = rel; !p.isEmpty(); p = p.section(u'/', 0, -2))
            if (source_.contains(p))
                return true;
        return false;
    }

    void visit(const QString& dir)
    {
        const QDir d(dir.isEmpty() ? folder_ : folder_ + u'/' + dir);
        const QFileInfoList entries =
            d.entryInfoList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot, QDir::Name);
        for (const QFileInfo& entry : entries) {
            const QString rel = dir.isEmpty() ? entry.fileName() : dir + u'/' + entry.fileName();
            // Python's caches belong to the old source; the new one makes its own.
            if (bookkeeping_.contains(rel) || entry.fileName() == u"__pycache__")
                continue;
            const bool folder = entry.isDir() && !entry.isSymLink();
            // With source "plugin" and other "plugin/build", "plugin" is entered, "plugin/build"
            // is carried and the rest of "plugin" stays behind.
            if (in_source(rel)) {
                // What a step made inside a copied source folder (the plugin build) is kept.
                if (other_.contains(rel))
                    carried_ << rel;
                else if (folder && under_any(rel, other_))
                    visit(rel);
                continue;
            }
            // With source "tools/a.py", "tools" is entered and a user's "tools/mine.py" is carried
            // alone. A linked folder is not entered; the link itself is the entry.
            if (folder && (under_any(rel, source_) || under_any(rel, bookkeeping_)))
                visit(rel);
            else
                carried_ << rel;
        }
    }

    QString folder_;
    QSet<QString> source_;
    QSet<QString> other_;
    QSet<QString> bookkeeping_;
    QStringList carried_;
};

}  // namespace

QStringList carried_entries(const QString& folder, const InstallationRecord& record)
{
    return CarriedWalk(folder, record).walk();
}
