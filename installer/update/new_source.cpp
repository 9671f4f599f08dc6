/*
 * Asks Git about source trees, fetches a new one and works out how two of them differ. Commands go
 * through git(), which sets the time limit and working folder; on top of it git_line turns failure
 * into an empty string for questions that may have no answer, while git_or_throw stops the run.
 * fetch_source resolves the wanted name against the remote before it creates anything, and leaves
 * a tree with an origin, which source_origin can read at the next update. source_changes needs no
 * Git: it compares file lists and hashes.
 */
#include "installer/update/new_source.h"

#include "installer/pipeline/install_context.h"
#include "installer/platform/command_text.h"
#include "installer/steps/git_calls.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QRegularExpression>
#include <QSet>

namespace {

constexpr double git_timeout_s = 300;

CommandResult git(InstallContext& context, const QString& folder, const QStringList& arguments)
{
    RunOptions options = git_run_options(context, captured_output(git_timeout_s));
    options.working_folder = folder;
    return context.run(QStringList{QStringLiteral("git")} + arguments, options);
}

// Just the first line counts: when two tags point at the same commit, the first one Git prints is
// used. A failed command and one that prints nothing look the same to the caller.
QString git_line(InstallContext& context, const QString& folder, const QStringList& arguments)
{
    const CommandResult result = git(context, folder, arguments);
    return result.exit_status == 0 ? result.stdout_text.trimmed().section(u'\n', 0, 0) : QString();
}

// Fails with Git's own words, credentials masked.
void git_or_throw(InstallContext& context, const QString& folder, const QStringList& arguments, const QString& what)
{
    const CommandResult result = git(context, folder, arguments);
    if (result.exit_status != 0)
        throw VelmoraError(what + QStringLiteral(": ") + mask_credentials(result.stderr_text.trimmed()));
}

QByteArray file_hash(const QString& path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return {};
    // The hash reads from the device piece by piece, so a large file is not loaded whole.
    QCryptographicHash hash(QCryptographicHash::Sha256);
    hash.addData(&file);
    return hash.result();
}

}  // namespace

QString version_text(const SourceVersion& v)
{
    if (v.commit.isEmpty())
        return QStringLiteral("unknown");
    // The date brings its own comma, so a tag v2 without a date gives "v2 (bfb9e15)" with nothing
    // dangling.
    const QString date = v.date.isEmpty() ? QString() : QStringLiteral(", ") + v.date;
    if (!v.tag.isEmpty())
        return QStringLiteral("%1 (%2%3)").arg(v.tag, v.commit.left(7), date);
    return v.date.isEmpty() ? v.commit.left(7) : QStringLiteral("%1 (%2)").arg(v.commit.left(7), v.date);
}

SourceVersion source_version(InstallContext& context, const QString& folder)
{
    SourceVersion v;
    // Git searches parent folders for a repository. Without this test, a copied tree inside some
    // other clone would be given that clone's version.
    if (!QFileInfo::exists(QDir(folder).filePath(QStringLiteral(".git"))))
        return v;
    v.commit = git_line(context, folder, {QStringLiteral("rev-parse"), QStringLiteral("HEAD")});
    // A repository without a commit ends here, since rev-parse cannot resolve HEAD in it.
    if (v.commit.isEmpty())
        return v;
    v.tag = git_line(context, folder, {QStringLiteral("tag"), QStringLiteral("--points-at"), QStringLiteral("HEAD")});
    v.date = git_line(context, folder, {QStringLiteral("log"), QStringLiteral("-1"), QStringLiteral("--format=%cs"),
                                        QStringLiteral("HEAD")});
    return v;
}

QString source_origin(InstallContext& context, const QString& folder)
{
    if (!QFileInfo::exists(QDir(folder).filePath(QStringLiteral(".git"))))
        throw VelmoraError(QStringLiteral("The server's source in %1 was copied, not cloned with Git: there is no "
                                          "origin to update from")
                               .arg(QDir::toNativeSeparators(folder)));
    const QString origin = git_line(context, folder, {QStringLiteral("remote"), QStringLiteral("get-url"), QStringLiteral("origin")});
    if (origin.isEmpty())
        throw VelmoraError(QStringLiteral("The clone in %1 has no origin to update from").arg(QDir::toNativeSeparators(folder)));
    return origin;
}

void fetch_source(InstallContext& context, const QString& origin, const QString& ref, const QString& target)
{
    // No clone exists yet, so the working folder is empty. The "--" keeps an origin that starts
    // with a dash from being read as an option.
    const CommandResult listing = git(context, QString(), {QStringLiteral("ls-remote"), QStringLiteral("--"), origin});
    if (listing.exit_status != 0)
        throw VelmoraError(QStringLiteral("Cannot reach %1: %2").arg(mask_credentials(origin),
                                                                     mask_credentials(listing.stderr_text.trimmed())));
    QSet<QString> refs;
    QStringList commits;
    for (const QString& line : listing.stdout_text.split(u'\n', Qt::SkipEmptyParts)) {
        // ls-remote prints an id, a tab and the full ref name, so field 1 of a line is something
        // like refs/tags/v2.
        refs << line.section(u'\t', 1);
        commits << line.section(u'\t', 0, 0);
    }
    QString refspec;
    QString checkout;
    // 40 hex digits are a SHA-1 id, 40 plus 24 a SHA-256 one. A shortened id is not accepted.
    static const QRegularExpression whole_id(QStringLiteral("^[0-9a-f]{40}([0-9a-f]{24})?$"));
    // The order decides between equal names: a tag wins over a branch, and either wins over a
    // commit id. Names must match in case, while an id is lowered first.
    if (refs.contains(QStringLiteral("refs/tags/") + ref)) {
        // Storing the tag under its own name lets source_version find it later with --points-at.
        refspec = QStringLiteral("+refs/tags/%1:refs/tags/%1").arg(ref);
        checkout = QStringLiteral("refs/tags/") + ref;
    } else if (refs.contains(QStringLiteral("refs/heads/") + ref)) {
        refspec = QStringLiteral("+refs/heads/%1:refs/remotes/origin/%1").arg(ref);
        checkout = QStringLiteral("refs/remotes/origin/") + ref;
    } else if (whole_id.match(ref.toLower()).hasMatch()) {
        // A bare id creates no local ref, so FETCH_HEAD is the one name the fetched commit has.
        refspec = ref.toLower();
        checkout = QStringLiteral("FETCH_HEAD");
    } else {
        throw VelmoraError(QStringLiteral("No tag, branch or commit '%1' in %2 (a commit is named by its whole id)")
                               .arg(ref, mask_credentials(origin)));
    }
    // Done only once the ref is known, so a mistyped version leaves no folder behind.
    if (!QDir().mkpath(target))
        throw VelmoraError(QStringLiteral("Cannot create %1").arg(QDir::toNativeSeparators(target)));
    const QString fetch_failed = QStringLiteral("Cannot fetch %1 from %2").arg(ref, mask_credentials(origin));
    git_or_throw(context, target, {QStringLiteral("init"), QStringLiteral("-q")}, fetch_failed);
    git_or_throw(context, target, {QStringLiteral("remote"), QStringLiteral("add"), QStringLiteral("origin"), QStringLiteral("--"), origin},
                 fetch_failed);
    git_or_throw(context, target, {QStringLiteral("fetch"), QStringLiteral("-q"), QStringLiteral("--depth"), QStringLiteral("1"),
                                   QStringLiteral("origin"), refspec},
                 fetch_failed);
    // Detached, so HEAD names the commit itself and no local branch is made.
    git_or_throw(context, target, {QStringLiteral("checkout"), QStringLiteral("-q"), QStringLiteral("--detach"), checkout},
                 fetch_failed);
}

QStringList tracked_files(InstallContext& context, const QString& folder)
{
    // With -z Git separates paths by NUL and does not quote them, so names with spaces, line
    // breaks or accents arrive as they are.
    const CommandResult result = git(context, folder, {QStringLiteral("ls-files"), QStringLiteral("-z")});
    if (result.exit_status != 0)
        return {};
    return result.stdout_text.split(QChar(u'\0'), Qt::SkipEmptyParts);
}

QStringList source_changes(const QString& old_folder, const QStringList& old_source, const QString& new_folder,
                           const QStringList& new_source)
{
    QStringList changes;
    // Sets make each lookup cheap; the lists would be searched once per file otherwise.
    const QSet<QString> old_set(old_source.begin(), old_source.end());
    const QSet<QString> new_set(new_source.begin(), new_source.end());
    for (const QString& path : new_source) {
        // If the old list is a and b, the new one b and c, and b's contents differ, this loop
        // gives "A c" and "M b", and the next one "D a". A recorded file since deleted from the
        // old folder has an empty hash, so it shows as modified.
        if (!old_set.contains(path))
            changes << QStringLiteral("A ") + path;
        else if (file_hash(old_folder + u'/' + path) != file_hash(new_folder + u'/' + path))
            changes << QStringLiteral("M ") + path;
    }
    for (const QString& path : old_source)
        if (!new_set.contains(path))
            changes << QStringLiteral("D ") + path;
    // mid(2) skips the letter and the space, so the example comes out as "D a", "M b", "A c".
    std::sort(changes.begin(), changes.end(), [](const QString& a, const QString& b) { return a.mid(2) < b.mid(2); });
    return changes;
}
