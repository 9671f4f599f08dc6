/*
 * Puts a kept previous version back in place of the current one. The run fills in a SwitchJournal,
 * saves it, stops the server, swaps the trees, removes the journal and starts the server again if
 * it had been running. The replaced tree is kept under a new name, so a second rollback undoes the
 * first.
 */
#include "installer/update/updater.h"

#include "installer/update/health_check.h"
#include "installer/update/new_source.h"
#include "installer/update/tree_switch.h"
#include "installer/update/update_rules.h"
#include "installer/update/update_session.h"

#include <QDateTime>
#include <QDir>
#include <QFileInfo>

// A server that fails to start after the swap is only a warning: the trees are switched by then,
// so the status is still 0.
int run_rollback(const InstallerRequest& request, const InstallerHost& host, const TextWriter& out,
                 const TextWriter& err)
{
    UpdateSession session(request, host, out, err);
    if (!session.open(false))
        return 1;
    const QString folder = session.folder();
    const QStringList kept = previous_folders(folder);
    if (kept.isEmpty()) {
        err(QStringLiteral("No previous version of %1 is kept; nothing to roll back to").arg(QDir::toNativeSeparators(folder)));
        return 1;
    }
    SwitchJournal journal;
    journal.kind = SwitchJournal::Kind::Rollback;
    journal.folder = folder;
    journal.incoming = kept.first();
    journal.outgoing = previous_folder_for(folder, QDateTime::currentDateTimeUtc());
    // Two switches within one second: the newer name must still sort first.
    for (int n = 1; QFileInfo::exists(journal.outgoing); ++n)
        journal.outgoing = previous_folder_for(folder, QDateTime::currentDateTimeUtc()) + QStringLiteral("-%1").arg(n);
    const QString current = version_text(source_version(session.context(), folder));
    const QString previous = version_text(source_version(session.context(), journal.incoming));
    // What the previous tree already has stays its own; only entries it lacks are carried over.
    // The link test is needed because exists() is false for a link whose target is missing.
    for (const QString& entry : carried_entries(folder, session.record())) {
        const QFileInfo target(journal.incoming + u'/' + entry);
        if (!target.exists() && !target.isSymLink())
            journal.carried << entry;
    }
    session.log(QStringLiteral("Rolling back from %1 to %2...").arg(current, previous));
    try {
        // Asked before the stop and saved first, so the journal of an interrupted run still tells
        // that a server was running.
        journal.server_stopped = session.server_running();
        save_switch_journal(journal);
        session.stop_server();
        switch_trees(journal);
    } catch (const VelmoraError& e) {
        // The message below holds only if switch_trees leaves the trees as they were when it
        // throws.
        remove_switch_journal(folder);
        if (journal.server_stopped)
            session.start_server_and_wait(server_readiness_ms);
        err(QStringLiteral("Rollback failed: %1\nThe installation in %2 is unchanged.").arg(e.message(), QDir::toNativeSeparators(folder)));
        return 1;
    }
    // Removed before the start, which may take up to three minutes: the swap is done and needs no
    // recovery.
    remove_switch_journal(folder);
    if (journal.server_stopped) {
        const QString problem = session.start_server_and_wait(server_readiness_ms);
        if (!problem.isEmpty())
            session.log(QStringLiteral("The server did not start again: ") + problem, LogLevel::Warning);
    }
    session.log(QStringLiteral("Rolled back to %1; the version it replaced is kept in %2 (--rollback returns to it)")
                    .arg(previous, QDir::toNativeSeparators(journal.outgoing)),
                LogLevel::Success);
    return 0;
}
