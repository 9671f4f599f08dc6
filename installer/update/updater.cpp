/*
 * Updates an installation by building the new version in a sibling folder, testing its server
 * there and only then exchanging the two trees. Update::run() fetches the source, makes the
 * environment, plans the carried entries, writes the new record and checks the new server;
 * switch_over() does the renames and starts the server. `journal_` is shared by these steps and
 * saved before the risky ones, so that the next run's UpdateSession::open() can recover from a
 * kill. A failure before the switch drops the sibling, and a server that fails after it leads to
 * switch_back(). The dry run leaves after the fetch and only reports.
 */
#include "installer/update/updater.h"

#include "installer/steps/installation_marker.h"
#include "installer/platform/command_text.h"
#include "installer/platform/process_identity.h"
#include "installer/update/health_check.h"
#include "installer/update/new_environment.h"
#include "installer/update/new_source.h"
#include "installer/update/tree_switch.h"
#include "installer/update/update_rules.h"
#include "installer/update/update_session.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSet>

namespace {

QString shown(const QString& path)
{
    return QDir::toNativeSeparators(path);
}

// Cuts comments and blank lines, so "numpy>=1.26  # arrays" becomes "numpy>=1.26". A file that
// cannot be opened gives an empty list, which makes tell() show each new requirement as one to
// install.
QStringList requirement_lines(const QString& folder)
{
    QFile file(QDir(folder).filePath(QStringLiteral("requirements.txt")));
    QStringList lines;
    if (!file.open(QIODevice::ReadOnly | QIODevice::Text))
        return lines;
    for (const QString& line : QString::fromUtf8(file.readAll()).split(u'\n')) {
        const QString item = line.section(u'#', 0, 0).trimmed();
        if (!item.isEmpty())
            lines << item;
    }
    return lines;
}

// The record of the new tree, written into it before the switch with the paths it will have
// after: its own source, the carried entries where they stood, no server yet.
InstallationRecord record_for_new_tree(const InstallationRecord& old, const QString& folder, const QString& incoming,
                                       const QStringList& source, const QStringList& carried)
{
    // Starts as a copy, so what is not replaced below carries over from the old record. Files are
    // listed from `incoming` but stored under `folder`, where they will be after the renames.
    InstallationRecord next = old;
    // The new clone is the update's own, every file of it. The new environment took the old
    // one's files over: those stay the installation's as far as the old list said so, and a
    // file the user had put there stays the user's; whatever else is in it the update made.
    const QString old_env = old.environment.isEmpty() ? QDir(folder).filePath(QStringLiteral("env")) : old.environment;
    const auto old_list = old.folder_files.find(old_env);
    const QStringList old_env_files = files_in_folder(old_env);
    const QSet<QString> old_listed = old_list == old.folder_files.end()
                                         ? QSet<QString>()
                                         : QSet<QString>(old_list->second.begin(), old_list->second.end());
    const QSet<QString> stood(old_env_files.begin(), old_env_files.end());
    // The old environment is often the same key as the new one. Without this erase the names below
    // would be appended to the old list instead of starting a new one.
    next.folder_files.erase(old_env);
    next.folder_files.erase(QDir(folder).filePath(QStringLiteral(".git")));
    next.folder_files[QDir(folder).filePath(QStringLiteral(".git"))] =
        files_in_folder(QDir(incoming).filePath(QStringLiteral(".git")));
    QStringList& env_files = next.folder_files[QDir(folder).filePath(QStringLiteral("env"))];
    // If the old list has a, the old folder holds a and b, and the new one holds a, b and c, then
    // a and c are recorded. The unlisted b stood there before, so it stays the user's.
    for (const QString& name : files_in_folder(QDir(incoming).filePath(QStringLiteral("env"))))
        if (old_listed.contains(name) || !stood.contains(name))
            env_files << name;
    next.source = {QDir(folder).filePath(QStringLiteral(".git"))};
    for (const QString& file : source)
        next.source << QDir(folder).filePath(file);
    next.environment = QDir(folder).filePath(QStringLiteral("env"));
    // Drops paths that do not come along: with "logs" carried, "logs/server.log" stays recorded.
    // The marker is kept although it is never a carried entry, because run() writes it into the
    // new tree itself.
    next.other.removeIf([&](const QString& path) {
        const QString rel = QDir(folder).relativeFilePath(path);
        for (const QString& entry : carried)
            if (rel == entry || rel.startsWith(entry + u'/'))
                return false;
        return rel != QString::fromUtf16(installation_marker_name);
    });
    next.server.reset();
    return next;
}

class Update {
public:
    Update(const InstallerRequest& request, UpdateSession& session)
        : request_(request), session_(session), folder_(session.folder()), context_(session.context())
    {
    }

    int run()
    {
        // The journal gets its paths before any work starts, so the first save already tells a
        // later run which sibling to remove.
        const QString ref = request_.ref.value_or(QString::fromUtf16(default_update_ref));
        journal_.kind = SwitchJournal::Kind::Update;
        journal_.folder = folder_;
        journal_.incoming = update_folder_for(folder_, ref);
        journal_.outgoing = previous_folder_for(folder_, QDateTime::currentDateTimeUtc());
        try {
            const SourceVersion installed = source_version(context_, folder_);
            const QString origin = source_origin(context_, folder_);
            // A sibling of a run killed before it wrote its journal is of no use to anyone.
            discard_tree(journal_.incoming);
            // A dry run leaves no journal. If it is killed, its sibling is cleared by the discard
            // above in a later run with the same ref.
            if (!request_.dry_run)
                save_switch_journal(journal_);
            session_.log(QStringLiteral("Fetching %1 from %2...").arg(ref, mask_credentials(origin)));
            fetch_source(context_, origin, ref, journal_.incoming);
            const SourceVersion available = source_version(context_, journal_.incoming);
            // Commits are compared, not refs, so another branch or tag that points to the
            // installed commit also ends here, with status 0 and the sibling removed.
            if (available.commit == installed.commit) {
                give_up_sibling();
                session_.log(QStringLiteral("Already at %1; nothing to update").arg(version_text(installed)), LogLevel::Success);
                return 0;
            }
            const QStringList new_source = tracked_files(context_, journal_.incoming);
            const QStringList changes = source_changes(folder_, tracked_files(context_, folder_),
                                                       journal_.incoming, new_source);
            // Leaves before the environment is built and before the server is touched; the fetched
            // source is enough for the report.
            if (request_.dry_run)
                return tell(installed, available, changes);

            session_.log(QStringLiteral("Updating from %1 to %2").arg(version_text(installed), version_text(available)));
            session_.log(QStringLiteral("Building the new environment..."));
            // The path the environment will have after the switch, not its place in the sibling
            // while it is being built.
            const QString env = QDir(folder_).filePath(QStringLiteral("env"));
            make_new_environment(context_, session_.record().environment.isEmpty() ? env : session_.record().environment,
                                 journal_.incoming, env);
            // Needs the finished source and environment to see which names are taken. It must also
            // come before the record, which uses the carried list, and before check(), whose
            // temporary .env would otherwise look like part of the new version and keep the user's
            // own from being carried.
            carry_plan();
            save_installation_record(journal_.incoming,
                                     record_for_new_tree(session_.record(), folder_, journal_.incoming, new_source,
                                                         journal_.carried));
            if (has_installation_marker(folder_))
                write_installation_marker(journal_.incoming);

            // Written before the stop: a run killed right after it still starts the server again.
            journal_.server_stopped = session_.server_running();
            // Whether the server ran has to be asked before the stop, since afterwards the answer
            // would be no and nothing would start it again.
            save_switch_journal(journal_);
            session_.stop_server();
            check();
            // Kept for the messages of switch_over() and switch_back(), which run outside this
            // block.
            installed_ = installed;
            available_ = available;
        } catch (const VelmoraError& e) {
            return failed_before_switch(e.message());
        }
        return switch_over();
    }

private:
    // The journal goes last: a run killed during the removal still leaves it, and recovery then
    // removes what remains of the sibling.
    void give_up_sibling()
    {
        discard_tree(journal_.incoming);
        remove_switch_journal(folder_);
    }

    int tell(const SourceVersion& installed, const SourceVersion& available, const QStringList& changes)
    {
        session_.log(QStringLiteral("Installed: ") + version_text(installed));
        session_.log(QStringLiteral("Available: ") + version_text(available));
        session_.log(QStringLiteral("Would change %1 files:").arg(changes.size()));
        for (const QString& change : changes)
            session_.log(QStringLiteral("   ") + change);
        const QStringList before = requirement_lines(folder_);
        // Whole lines are compared, so a change from "lib==1.0" to "lib==1.1" shows the new line.
        // Requirements that were dropped are not shown. The sibling is read here and so can be
        // removed only afterwards.
        for (const QString& line : requirement_lines(journal_.incoming))
            if (!before.contains(line))
                session_.log(QStringLiteral("Would install: ") + line);
        discard_tree(journal_.incoming);
        session_.log(QStringLiteral("Dry run: nothing was changed"));
        return 0;
    }

    // What the new tree takes over; what it already has itself stays with the old tree.
    void carry_plan()
    {
        for (const QString& entry : carried_entries(folder_, session_.record())) {
            // carry() skips an entry whose target exists, so such an entry would stay behind
            // silently; here the user is told. The link test also finds links whose target is
            // gone, for which exists() is false.
            const QFileInfo target(journal_.incoming + u'/' + entry);
            if (target.exists() || target.isSymLink())
                session_.log(QStringLiteral("%1 is part of the new version too; yours stays in the previous tree")
                                 .arg(entry),
                             LogLevel::Warning);
            else
                journal_.carried << entry;
        }
    }

    // Tries the new server from the sibling with a copy of the installation's .env. The
    // installation's own server has been stopped by then, and a failure is passed on to run() by
    // exception.
    void check()
    {
        const QString env_file = QDir(folder_).filePath(QStringLiteral(".env"));
        const QString check_env = QDir(journal_.incoming).filePath(QStringLiteral(".env"));
        const bool with_env = QFileInfo(env_file).isFile();
        if (with_env)
            QFile::copy(env_file, check_env);
        try {
            // The id is saved while the check server may still run, so that after a kill recovery
            // can find and stop it.
            check_new_server(context_, journal_.incoming, server_readiness_ms, [this](qint64 pid) {
                journal_.check_server_pid = pid;
                journal_.check_server_start_time = process_start_time(pid);
                save_switch_journal(journal_);
            });
        } catch (...) {
            QFile::remove(check_env);
            // Rethrown as it came, so run() still gets the original reason.
            throw;
        }
        // The installation's own .env is carried over by the switch.
        if (with_env)
            QFile::remove(check_env);
        // Cleared only in memory; the first save in switch_trees() writes it to disk.
        journal_.check_server_pid = 0;
        journal_.check_server_start_time.clear();
    }

    // Cleans up and gives the exit status: the signal's own when one came, such as 130 for Ctrl+C,
    // otherwise 1. The server is brought back first, so a cancelled update restarts it too.
    int failed_before_switch(const QString& why)
    {
        session_.log(why, LogLevel::Error);
        give_up_sibling();
        if (journal_.server_stopped)
            restart_old();
        if (const int status = session_.termination_status()) {
            session_.fail(QStringLiteral("Update cancelled\nThe installation in %1 is unchanged.").arg(shown(folder_)));
            return status;
        }
        session_.fail(QStringLiteral("Update failed: %1\nThe installation in %2 is unchanged.").arg(why, shown(folder_)));
        return 1;
    }

    // Expects the old tree in the folder. If the server was never actually stopped,
    // start_server_and_wait() finds it running and returns at once. A failed start is only a
    // warning and does not change the exit status.
    void restart_old()
    {
        const QString problem = session_.start_server_and_wait(server_readiness_ms);
        if (problem.isEmpty())
            session_.log(QStringLiteral("The server runs again"), LogLevel::Success);
        else
            session_.log(QStringLiteral("The server did not start again: ") + problem, LogLevel::Warning);
    }

    int switch_over()
    {
        session_.log(QStringLiteral("Switching %1 to the new version...").arg(shown(folder_)));
        try {
            switch_trees(journal_);
        } catch (const VelmoraError& e) {
            return failed_before_switch(e.message());
        }
        // The journal still exists here and says Switched, so a run killed during this start is
        // finished forward by the next one, which starts the server itself. If no server ran
        // before the update, none is started and check() remains the only test.
        if (journal_.server_stopped) {
            const QString problem = session_.start_server_and_wait(server_readiness_ms);
            if (!problem.isEmpty())
                return switch_back(problem);
            session_.log(QStringLiteral("The server runs on the new version"), LogLevel::Success);
        }
        // Removed before the older trees are tidied, because nothing after this point needs
        // recovery.
        remove_switch_journal(folder_);
        tidy_previous();
        session_.log(QStringLiteral("Velmora updated from %1 to %2; the previous version is kept in %3")
                         .arg(version_text(installed_), version_text(available_), shown(journal_.outgoing)),
                     LogLevel::Success);
        return 0;
    }

    int switch_back(const QString& problem)
    {
        session_.log(QStringLiteral("The new server failed after the switch: ") + problem, LogLevel::Error);
        try {
            // The new server is stopped first, so that it does not run from the tree while its
            // folder is renamed. The record now in the folder is the new tree's, and it names that
            // server.
            session_.stop_server();
            undo_switch(journal_);
        } catch (const VelmoraError& e) {
            session_.fail(QStringLiteral("Update failed and could not be switched back: %1 (run the update again to "
                                         "finish switching back)")
                              .arg(e.message()));
            return 1;
        }
        // The undo has already taken the carried entries back, so the model, .env and the user's
        // files do not go with the failed tree.
        discard_tree(journal_.incoming);
        remove_switch_journal(folder_);
        restart_old();
        session_.fail(QStringLiteral("Update failed: the new server did not answer after the switch (%1).\nSwitched "
                                     "back to %2.")
                          .arg(problem, version_text(installed_)));
        // Still a failure when the old server runs again, since the update itself did not happen.
        return 1;
    }

    // One previous tree is kept: the one just made. Older ones go when the user agrees.
    void tidy_previous()
    {
        QStringList older = previous_folders(folder_);
        // The tree just replaced matches the same name pattern, so it must be taken out of the
        // list or --yes would delete it too.
        older.removeAll(journal_.outgoing);
        if (older.isEmpty())
            return;
        if (!request_.yes) {
            QStringList names;
            for (const QString& path : older)
                names << shown(path);
            session_.log(QStringLiteral("Older versions are still kept: %1 (--yes removes them)").arg(names.join(u", "_qs)));
            return;
        }
        for (const QString& path : older) {
            // One tree that cannot be removed does not stop the others, and the update still ends
            // with status 0.
            const QString problem = discard_tree(path);
            if (problem.isEmpty())
                session_.log(QStringLiteral("Removed the older version ") + shown(path));
            else
                session_.log(QStringLiteral("Could not remove %1: %2").arg(shown(path), problem), LogLevel::Warning);
        }
    }

    const InstallerRequest& request_;
    UpdateSession& session_;
    const QString folder_;
    InstallContext& context_;
    // In a dry run it only holds the paths and is never saved.
    SwitchJournal journal_;
    SourceVersion installed_;
    SourceVersion available_;
};

}  // namespace

int run_update(const InstallerRequest& request, const InstallerHost& host, const TextSink& out, const TextSink& err)
{
    // Lives longer than the Update, which keeps references to it and its context. When open()
    // returns false, the reason has already been written to `err`.
    UpdateSession session(request, host, out, err);
    if (!session.open(!request.dry_run))
        return 1;
    return Update(request, session).run();
}
