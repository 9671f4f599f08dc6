/*
 * Gives a new source tree a Python environment, preferably by mirroring the present one.
 * make_new_environment first tries the old interpreter; if it runs, take_over recreates the old
 * tree with hard links or copies, otherwise a fresh environment is built. Requirements are then
 * installed unless the list is unchanged, and last the programs' first lines are rewritten for the
 * final location. Because files may be shared with the old environment, changing one in place
 * would change the running installation too.
 */
#include "installer/update/new_environment.h"

#include "installer/pipeline/install_context.h"
#include "installer/platform/command_text.h"
#include "installer/platform/file_moves.h"
#include "installer/steps/dependencies.h"
#include "installer/steps/dependency_rules.h"
#include "installer/steps/python_env.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>

namespace {

// The tree of `from` again at `to`: folders made, links made again as they were (never
// followed), files shared through a second name or else copied with their modes.
void take_over(InstallContext& context, const QString& from, const QString& to)
{
    QDir().mkpath(to);
    // Hidden and System bring in dot files and broken links. Without FollowSymlinks the iterator
    // does not descend into linked folders, so their contents are not duplicated.
    QDirIterator it(from, QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot,
                    QDirIterator::Subdirectories);
    int files = 0;
    while (it.hasNext()) {
        it.next();
        // The link test has to come first, since isDir looks through a link and would turn a
        // linked folder into a real, empty one.
        const QFileInfo info = it.fileInfo();
        const QString target = to + u'/' + QDir(from).relativeFilePath(info.filePath());
        if (info.isSymLink()) {
            // A link within the environment stays within the new one.
            QString points_to = info.symLinkTarget();
            // symLinkTarget gives an absolute path. With `from` /a/env and `to` /b/env, a link
            // lib64 to /a/env/lib becomes the relative link "lib" in /b/env; a link to
            // /usr/bin/python3 keeps its target.
            if (points_to.startsWith(from + u'/'))
                points_to = QFileInfo(target).dir().relativeFilePath(to + points_to.mid(from.size()));
            QFile::link(points_to, target);
        } else if (info.isDir()) {
            QDir().mkpath(target);
        } else if (!hard_link_file(info.filePath(), target) && !QFile::copy(info.filePath(), target)) {
            throw VelmoraError(QStringLiteral("Cannot copy %1 into the new environment").arg(QDir::toNativeSeparators(info.filePath())));
        }
        // Folders and links count too, so cancellation is looked at once per 500 entries of
        // whatever kind.
        if (++files % 500 == 0)
            context.throw_if_cancelled();
    }
}

// A missing file gives a marker instead of nothing, so it does not compare equal to an empty list.
// The length is passed because the marker begins with a NUL byte.
QByteArray file_bytes(const QString& path)
{
    QFile file(path);
    return file.size() < 1024 * 1024 && file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("\0none", 5);
}

// Running a trivial import shows more than the file's presence does: an interpreter can exist and
// still fail to start, for instance when the Python it was made from is gone.
bool environment_runs(InstallContext& context, const QString& python)
{
    if (!QFileInfo(python).isFile())
        return false;
    try {
        return context.run({python, QStringLiteral("-c"), QStringLiteral("import sys")}, captured_output(30)).exit_status == 0;
    } catch (const VelmoraError&) {
        return false;
    }
}

// pip writes the interpreter's path into the first line of every program it installs: in the
// new tree that is the tree's temporary place, which the switch renames away.
void point_programs_at(const QString& bin, const QString& now, const QString& later)
{
    // The closing slash limits the match to interpreters inside this environment. Programs taken
    // over with another path in their first line do not match and stay shared.
    const QByteArray from = "#!" + QFile::encodeName(now) + '/';
    const QByteArray to = "#!" + QFile::encodeName(later) + '/';
    for (const QFileInfo& info : QDir(bin).entryInfoList(QDir::Files | QDir::NoDotAndDotDot)) {
        if (info.isSymLink())
            continue;
        QFile file(info.filePath());
        // peek leaves the read position at the start, so readAll below still returns the whole
        // file.
        if (!file.open(QIODevice::ReadOnly) || !file.peek(from.size()).startsWith(from))
            continue;
        QByteArray bytes = file.readAll();
        file.close();
        bytes.replace(0, from.size(), to);
        // Read before the file is removed: the new file would otherwise lack the executable bit.
        const QFileDevice::Permissions modes = file.permissions();
        // A new file, not the shared one: the old environment keeps its own.
        QFile::remove(info.filePath());
        QFile out(info.filePath());
        if (out.open(QIODevice::WriteOnly)) {
            out.write(bytes);
            out.close();
            out.setPermissions(modes);
        }
    }
}

}  // namespace

bool make_new_environment(InstallContext& context, const QString& old_env, const QString& new_folder,
                          const QString& final_env)
{
    const QString new_env = QDir(new_folder).filePath(QStringLiteral("env"));
    const bool reuse = environment_runs(context, venv_python(context.os, old_env));
    if (reuse) {
        context.log(QStringLiteral("Taking over the packages of %1").arg(QDir::toNativeSeparators(old_env)));
        take_over(context, old_env, new_env);
    } else {
        context.log(QStringLiteral("No working environment to take over: making a new one"), LogLevel::Warning);
        create_venv(context, new_folder);
        install_python_deps(context, new_folder);
    }
    // pip is run below as a module of this interpreter, because a pip program taken over from the
    // old environment still has the first line it had there.
    const QString python = venv_python(context.os, context.venv_folder(new_folder));
    const QString requirements = QDir(new_folder).filePath(QStringLiteral("requirements.txt"));
    // The same list as the environment taken over was made for: nothing for pip to do.
    const bool same_requirements = reuse && QFileInfo(requirements).isFile()
                                   && file_bytes(requirements) == file_bytes(QFileInfo(old_env).path() + QStringLiteral("/requirements.txt"));
    if (QFileInfo(requirements).isFile() && !same_requirements) {
        context.log(QStringLiteral("Installing the new version's requirements..."));
        const QStringList command{python, QStringLiteral("-m"), QStringLiteral("pip"), QStringLiteral("install"),
                                  QStringLiteral("-r"), requirements};
        RunOptions options = captured_output(requirements_timeout_s);
        options.working_folder = new_folder;
        const CommandResult result = context.run(command, options);
        // Only the last three lines of pip's error output are quoted, masked because an index
        // address can contain a password.
        if (result.exit_status != 0)
            throw VelmoraError(QStringLiteral("The new version's requirements could not be installed: ")
                               + mask_credentials(result.stderr_text.trimmed().section(u'\n', -3)));
        context.log(QStringLiteral("Requirements installed"), LogLevel::Success);
    }
    // Comes after the installs so that programs written by them are covered. From here until the
    // switch these programs name the final place, not the folder they lie in.
    if (context.os != Os::Windows)
        point_programs_at(QDir(new_env).filePath(QStringLiteral("bin")), new_env, final_env);
    return reuse;
}
