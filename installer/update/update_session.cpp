/*
 * Opens an installation folder for an update or rollback and controls its server. Opening goes in
 * a fixed order: termination handler, folder checks, context, lock, recovery of an interrupted
 * switch, and last the record, which must come from the tree that recovery leaves in place. The
 * server methods read the record from disk again, because a switch puts another tree, with its own
 * record, under the same path. Problems that stop the opening go to `err_`, while progress and
 * warnings go to the log.
 */
#include "installer/update/update_session.h"

#include "core/server_readiness.h"
#include "installer/detection/install_paths.h"
#include "installer/pipeline/startup_defaults.h"
#include "installer/platform/process_identity.h"
#include "installer/platform/termination_signals.h"
#include "installer/steps/server_start.h"
#include "installer/uninstall/recorded_server.h"
#include "installer/uninstall/uninstaller.h"
#include "installer/update/health_check.h"
#include "installer/update/tree_switch.h"

#include <QDeadlineTimer>
#include <QDir>
#include <QFileInfo>
#include <QThread>

QString requested_folder(const InstallerRequest& request, const InstallerHost& host)
{
    const QString given = request.install_path
                              ? *request.install_path
                              : default_install_path(host.os, host.check_admin && host.check_admin(), host.home);
    // Sibling names are made by appending to this path, so a trailing "/" must go: "/opt/app/"
    // plus a suffix would name something inside the folder.
    return QDir::cleanPath(QDir(given).absolutePath());
}

UpdateSession::UpdateSession(const InstallerRequest& request, const InstallerHost& host, const TextSink& out,
                             const TextSink& err)
    : request_(request), host_(host), out_(out), err_(err), folder_(requested_folder(request, host))
{
}

void UpdateSession::log(const QString& message, LogLevel level) const
{
    out_(format_log_line(QTime::currentTime(), level, message, LogForm::Installer));
}

bool UpdateSession::open(bool with_hardware_profile)
{
    // The handler holds its own shares of both objects, not `this`, so it stays valid after the
    // session is gone. The status is stored before the cancellation, so code that sees the
    // cancellation already finds the exit status.
    call_on_termination([cancellation = cancellation_, termination = termination_](int exit_status) {
        termination->store(exit_status);
        cancellation->cancel();
    });
    const QFileInfo info(folder_);
    if (info.isSymLink()) {
        err_(QStringLiteral("%1 is a link to %2; give the folder itself: --install-path=%2")
                 .arg(QDir::toNativeSeparators(folder_), QDir::toNativeSeparators(info.symLinkTarget())));
        return false;
    }
    // A switch interrupted between its renames leaves no folder: the journal beside it tells.
    if (!info.isDir() && !QFileInfo::exists(switch_journal_path(folder_))) {
        err_(QStringLiteral("The folder %1 does not exist").arg(QDir::toNativeSeparators(folder_)));
        return false;
    }
    const LogSink sink = [this](const QString& message, LogLevel level) { log(message, level); };
    SystemFacts system_info;
    bool is_admin = false;
    // Without the profile the context gets default system facts and no admin rights; a dry run of
    // the update takes this path.
    if (with_hardware_profile) {
        StartupDefaults defaults = detect_startup_defaults(host_, sink, [](const QString&) {});
        system_info = defaults.system_info;
        is_admin = defaults.is_admin;
    }
    context_ = make_install_context(host_, system_info, is_admin, sink, [](double, const QString&) {},
                                    [] { return InstallOptions{}; });
    // Shared with the termination handler, so a signal reaches the work done through this context.
    context_->cancellation = cancellation_;
    try {
        // Taken before the journal is read, so that recovery's renames already happen under the
        // lock.
        lock_ = lock_installation_folder(folder_);
    } catch (const VelmoraError& e) {
        err_(e.message());
        return false;
    }
    // The lock goes with the folder when it lies inside: the switch would carry it away.
    if (lock_->file().startsWith(folder_ + u'/')) {
        // The answer is read before the release. rmdir() removes only an empty folder, so a folder
        // that has contents stays.
        const bool made = lock_->made_folder();
        lock_->release();
        if (made)
            QDir().rmdir(folder_);
        err_(QStringLiteral("No lock can be made beside %1, so it cannot be switched to another version")
                 .arg(QDir::toNativeSeparators(folder_)));
        return false;
    }
    // Must come before the record is loaded: between the two renames the folder does not exist,
    // and an undo can change which tree, and so which record, it holds.
    if (!recover())
        return false;
    try {
        record_ = load_installation_record(folder_);
    } catch (const DamagedRecordError& e) {
        err_(QStringLiteral("The installation record %1 is damaged (%2)")
                 .arg(QDir::toNativeSeparators(installation_record_path(folder_)), e.message()));
        return false;
    }
    if (!record_) {
        err_(QStringLiteral("%1 holds no Velmora installation record; nothing changed").arg(QDir::toNativeSeparators(folder_)));
        return false;
    }
    return true;
}

// Finishes forward when the new tree is already in the folder and otherwise goes back to the old
// one. False leaves the journal in place, so the next run tries again.
bool UpdateSession::recover()
{
    std::optional<SwitchJournal> journal;
    try {
        journal = load_switch_journal(folder_);
    } catch (const VelmoraError& e) {
        err_(e.message());
        return false;
    }
    if (!journal)
        return true;
    const QString what = journal->kind == SwitchJournal::Kind::Update ? QStringLiteral("update") : QStringLiteral("rollback");
    log(QStringLiteral("An earlier %1 of %2 was interrupted; finishing it first").arg(what, QDir::toNativeSeparators(folder_)),
        LogLevel::Warning);
    // A process id can be reused after the check server ended, so the start time must match too
    // before anything is stopped.
    if (journal->check_server_pid > 0 && process_start_time(journal->check_server_pid) == journal->check_server_start_time)
        stop_process(journal->check_server_pid, server_stop_grace_ms);
    try {
        // A run killed after the last rename but before the Switched phase was saved still says
        // Switching, so the folders themselves are asked. A Building journal is undone.
        const bool done = journal->phase == SwitchJournal::Phase::Switched
                          || (journal->phase == SwitchJournal::Phase::Switching && switch_completed(*journal));
        if (done) {
            log(QStringLiteral("Its switch had completed: %1 holds the new tree").arg(QDir::toNativeSeparators(folder_)));
        } else {
            // The undo must come before the discard: carried entries may still lie in the incoming
            // tree and would be deleted with it. A rollback's incoming tree is left where it is.
            undo_switch(*journal);
            if (journal->kind == SwitchJournal::Kind::Update)
                discard_tree(journal->incoming);
            log(QStringLiteral("Undone: %1 holds the tree it held before").arg(QDir::toNativeSeparators(folder_)));
        }
    } catch (const VelmoraError& e) {
        err_(QStringLiteral("The interrupted %1 could not be finished: %2").arg(what, e.message()));
        return false;
    }
    // The folder is whole from here on, so the journal goes before the server starts; a failed
    // start is only a warning and does not make the next run repeat the recovery.
    remove_switch_journal(folder_);
    if (journal->server_stopped) {
        const QString problem = start_server_and_wait(server_readiness_ms);
        if (!problem.isEmpty())
            log(QStringLiteral("The server did not start again: ") + problem, LogLevel::Warning);
    }
    return true;
}

bool UpdateSession::server_running() const
{
    try {
        // `record_` is not used here: recover() calls this before it is set, and after a switch it
        // describes the tree that was replaced. A damaged record counts as no running server.
        const std::optional<InstallationRecord> record = load_installation_record(folder_);
        return record && recorded_server_state(*record, folder_, host_.os).running;
    } catch (const DamagedRecordError&) {
        return false;
    }
}

void UpdateSession::stop_server()
{
    if (!server_running())
        return;
    const qint64 pid = load_installation_record(folder_)->server->pid;
    if (!stop_process(pid, server_stop_grace_ms))
        throw VelmoraError(QStringLiteral("The server (process %1) did not end").arg(pid));
    log(QStringLiteral("Stopped the server (process %1)").arg(pid));
}

QString UpdateSession::start_server_and_wait(int readiness_ms)
{
    // A run killed after it started the server left it running: one is enough.
    if (server_running())
        return {};
    // The record of the tree now in the folder takes the new server's id.
    context_->recorder = std::make_shared<InstallRecorder>();
    // A fresh recorder keeps entries gathered by earlier steps in this context out of the record
    // written below.
    context_->record().begin(folder_, false);
    start_server(*context_, folder_);
    const std::optional<RecordedServer> started = context_->record().record().server;
    if (!started)
        return QStringLiteral("it could not be started");
    // A failed write is only logged; the server is already started, so the wait for its answer
    // goes on.
    if (const std::optional<QString> error = context_->record().write())
        log(QStringLiteral("Cannot write the installation record: ") + *error, LogLevel::Warning);
    const ServerAddress address = server_address(folder_);
    const QDeadlineTimer deadline(readiness_ms);
    // The answer is tested first, then whether the process is still the one started, then the
    // time. A server that dies is thus reported at once instead of after the whole wait, and one
    // that answers in the last round still counts.
    while (!server_answers(address.host, address.port)) {
        if (process_start_time(started->pid) != started->start_time)
            return QStringLiteral("it ended before it answered (see %1)")
                .arg(QDir::toNativeSeparators(QDir(folder_).filePath(QStringLiteral("logs/server.log"))));
        if (deadline.hasExpired())
            return QStringLiteral("it did not answer on %1:%2 within %3 s")
                .arg(address.host)
                .arg(address.port)
                .arg(readiness_ms / 1000);
        QThread::msleep(readiness_interval_ms);
    }
    return {};
}
