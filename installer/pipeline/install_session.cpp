/*
 * Runs one installation at a time on a worker thread and hands its log lines, progress and
 * transfer reports to the thread that owns the session. Reports become Change values that
 * hand_over() queues under changes_mutex_; deliver() empties the queue and emits the signals.
 * start() opens the log file, builds a context whose callbacks lead back here and runs
 * install_process() on the worker; finish_run() then joins that worker on the owning thread and
 * announces the outcome. The cancellation sits in the shared CurrentRun, where cancel(), close()
 * and the termination handler all find it.
 */
#include "installer/pipeline/install_session.h"

#include "installer/platform/termination_signals.h"

#include <QThread>
#include <QTime>

#include <atomic>
#include <cmath>
#include <cstdlib>

namespace {

// Bounds the memory early lines may take: past this count a line logged without an open file is
// still delivered, but not kept for the file.
constexpr qsizetype max_lines_before_log_file = 10000;
constexpr unsigned long worker_join_bound_ms = 15000;

}  // namespace

// The run under way, for cancel() from any thread and for the termination handler, whose
// thread may outlive the session.
struct InstallSession::CurrentRun {
    // Guards `cancellation` and `started`; the status is atomic because termination_status() reads
    // it without this lock.
    std::mutex mutex;
    std::shared_ptr<RunCancellation> cancellation;  // none between runs
    bool started = false;                           // a run has started at least once
    std::atomic<int> termination_status{0};         // of the request to end the program
};

InstallSession::InstallSession(InstallerHost host, StepOperations operations, Delivery delivery,
                               QObject* parent)
    : QObject(parent), host_(std::move(host)), operations_(std::move(operations)), delivery_(delivery),
      current_run_(std::make_shared<CurrentRun>())
{
}

InstallSession::~InstallSession()
{
    close();
}

void InstallSession::log(const QString& message, LogLevel level)
{
    Change change;
    // The time is taken when the line is reported, not when the owning thread gets round to
    // delivering it.
    change.text = format_log_line(QTime::currentTime(), level, message, LogForm::Installer);
    hand_over(std::move(change));
}

void InstallSession::update_progress(double value, const QString& status)
{
    Change change;
    change.kind = Change::Kind::Progress;
    // NaN cannot be ordered by qBound, so it is replaced by 0 first; -5 becomes 0 and 130 becomes
    // 100.
    change.value = std::isnan(value) ? 0.0 : qBound(0.0, value, 100.0);  // a bar ignores values outside its range
    change.text = status;
    hand_over(std::move(change));
}

void InstallSession::report_transfer(int percent, const QString& line)
{
    Change change;
    change.kind = Change::Kind::Transfer;
    change.percent = percent;
    change.text = line;
    hand_over(std::move(change));
}

void InstallSession::hand_over(Change change)
{
    const bool on_own_thread = QThread::currentThread() == thread();
    if (change.kind == Change::Kind::Line) {
        // A line goes to the file on the reporting thread, without waiting for the event loop. The
        // list of early lines has no lock, so only the owning thread may add to it.
        if (log_file_.is_open())
            log_file_.append(change.text);
        else if (lines_before_log_file_.size() < max_lines_before_log_file && on_own_thread)
            lines_before_log_file_.append(change.text);
    }
    bool post = false;
    {
        std::lock_guard lock(changes_mutex_);
        // A newer transfer report overwrites the one waiting. Kept outside pending_changes_, it
        // also does not split a run of progress reports that could be merged.
        if (delivery_ == Delivery::Coalesced && change.kind == Change::Kind::Transfer) {
            pending_transfer_ = std::move(change);
        } else if (delivery_ == Delivery::Coalesced && change.kind == Change::Kind::Progress
                   && !pending_changes_.isEmpty() && pending_changes_.last().kind == Change::Kind::Progress) {
            // Progress may be reported thousands of times a second: of a run of reports with no
            // line between them only the latest value counts, and the latest non-empty status.
            Change& last = pending_changes_.last();
            // Reports of 10 with "Copying" and then 12 with an empty status leave one change: 12
            // with "Copying".
            last.value = change.value;
            if (!change.text.isEmpty())
                last.text = change.text;
        } else {
            pending_changes_.append(std::move(change));
        }
        // One queued call delivers all that has gathered by then, so a flood of reports posts one
        // event instead of thousands.
        if (!on_own_thread && !deliver_posted_) {
            deliver_posted_ = true;
            post = true;
        }
    }
    // The lock is released by now: a slot may report again from within the signal, which would
    // lock changes_mutex_ a second time on the same thread.
    if (on_own_thread)
        deliver();
    else if (post)
        QMetaObject::invokeMethod(this, &InstallSession::deliver, Qt::QueuedConnection);
}

void InstallSession::deliver()
{
    QList<Change> changes;
    std::optional<Change> transfer_change;
    {
        // Queue and flag change under one lock: a report made after the swap finds the flag
        // cleared and posts a new delivery, so it cannot be stranded.
        std::lock_guard lock(changes_mutex_);
        changes.swap(pending_changes_);
        transfer_change.swap(pending_transfer_);
        deliver_posted_ = false;
    }
    if (delivery_ == Delivery::EveryReport) {
        deliver_every_report(changes);
        return;
    }
    deliver_coalesced(changes);
    if (transfer_change)
        emit transfer(transfer_change->percent, transfer_change->text);
}

void InstallSession::deliver_coalesced(const QList<Change>& changes)
{
    // Line A, progress 10 "Copy", line B, progress 20 with no status become lines(A, B) and then
    // progress(20, "Copy"). Transfers never get here, since hand_over() keeps them apart in this
    // mode.
    QStringList batch;
    std::optional<double> value;
    QString status;
    for (const Change& change : changes) {
        if (change.kind == Change::Kind::Line) {
            batch.append(change.text);
        } else {
            value = change.value;
            if (!change.text.isEmpty())
                status = change.text;
        }
    }
    if (!batch.isEmpty())
        emit lines(batch);
    if (value)
        emit progress(*value, status);
}

void InstallSession::deliver_every_report(const QList<Change>& changes)
{
    QStringList batch;
    // Called before every other signal to keep the order: lines A and B, progress 5, line C arrive
    // as lines(A, B), progress(5), lines(C).
    const auto flush_lines = [&] {
        if (!batch.isEmpty())
            emit lines(batch);
        batch.clear();
    };
    for (const Change& change : changes) {
        switch (change.kind) {
        case Change::Kind::Line:
            batch.append(change.text);
            break;
        case Change::Kind::Progress:
            flush_lines();
            emit progress(change.value, change.text);
            break;
        case Change::Kind::Transfer:
            flush_lines();
            emit transfer(change.percent, change.text);
            break;
        }
    }
    flush_lines();
}

void InstallSession::set_options(const InstallOptions& options)
{
    std::lock_guard lock(options_mutex_);
    options_ = options;
}

InstallOptions InstallSession::options() const
{
    std::lock_guard lock(options_mutex_);
    return options_;
}

void InstallSession::set_step_operations(StepOperations operations)
{
    operations_ = std::move(operations);
}

void InstallSession::open_log_file()
{
    // After a failed open this is tried again at the next start(); the early lines are still held
    // then.
    if (log_file_.is_open())
        return;
    log_file_path_ = installer_log_path(host_.os, host_.home, host_.environment);
    QString error;
    QString tightened;
    if (!log_file_.open(log_file_path_, &error, &tightened)) {
        log(QStringLiteral("Cannot write the log file ") + log_file_path_ + QStringLiteral(": ") + error,
            LogLevel::Warning);
        return;
    }
    // These lines were delivered when they were logged, so they go to the file alone, and ahead of
    // the path line to keep the file in order of time.
    for (const QString& line : std::as_const(lines_before_log_file_))
        log_file_.append(line);
    lines_before_log_file_.clear();
    log(QStringLiteral("Log file: ") + log_file_path_);
    if (!tightened.isEmpty())
        log(tightened);
}

bool InstallSession::start(const SystemFacts& system_info, bool is_admin)
{
    // worker_ stays set until finish_run() has handled the outcome, so a thread that has ended but
    // is not yet joined still counts as a run.
    if (worker_ || closing_)
        return false;
    if (log_file_.is_open())
        log(QStringLiteral("Log file: ") + log_file_path_);
    else
        open_log_file();

    const std::shared_ptr<InstallContext> context = make_install_context(
        host_, system_info, is_admin, [this](const QString& message, LogLevel level) { log(message, level); },
        [this](double value, const QString& status) { update_progress(value, status); },
        [this] { return options(); });
    context->transfer_sink = [this](int percent, const QString& line) { report_transfer(percent, line); };
    {
        // Published before the worker starts, so a cancel() that comes at once is not lost: the
        // pipeline sees it before its first step.
        std::lock_guard lock(current_run_->mutex);
        current_run_->cancellation = context->cancellation;
        current_run_->started = true;
    }
    // The worker gets its own copy; set_step_operations() during a run changes only the next one.
    const StepOperations operations = operations_;
    worker_.reset(QThread::create([this, context, operations] {
        // Queued behind the delivery already posted for the success lines, so those lines reach
        // the owner before `succeeded`.
        const PipelineOutcome outcome = install_process(*context, operations, [this] {
            QMetaObject::invokeMethod(this, &InstallSession::succeeded, Qt::QueuedConnection);
        });
        QMetaObject::invokeMethod(this, [this, outcome] { finish_run(outcome); }, Qt::QueuedConnection);
    }));
    worker_->start();
    return true;
}

void InstallSession::finish_run(const PipelineOutcome& outcome)
{
    // Empties the queue first, so that no report of the run arrives after `finished`.
    deliver();
    if (closing_ || !worker_)
        return;
    // The outcome is posted from inside the thread, which may still be winding up; it must have
    // ended before its QThread is deleted.
    worker_->wait();
    worker_.reset();
    {
        std::lock_guard lock(current_run_->mutex);
        current_run_->cancellation.reset();
    }
    // Emitted last, with worker_ already empty, so that a slot may call start() straight away.
    emit finished(outcome);
}

void InstallSession::cancel()
{
    // Between runs there is nothing to cancel, and the request is not remembered for the next run.
    std::lock_guard lock(current_run_->mutex);
    if (current_run_->cancellation)
        current_run_->cancellation->cancel();
}

bool InstallSession::close()
{
    // Set before the wait: start() refuses from here on, and a finish_run() still in the event
    // queue returns without emitting `finished`.
    closing_ = true;
    if (!worker_)
        return true;
    cancel();
    // A step busy outside any command (a copy, a download) notices the cancel between pieces;
    // one that does not within the bound is left to end with the program.
    if (!worker_->wait(worker_join_bound_ms)) {
        (void)worker_.release();
        // The pointer was given up without deleting the thread, because a QThread must not be
        // destroyed while it runs.
        return false;
    }
    worker_.reset();
    return true;
}

int InstallSession::termination_status() const
{
    return current_run_->termination_status;
}

void InstallSession::cancel_on_termination()
{
    // The handler holds CurrentRun itself and not the session, so it stays valid after the session
    // is gone.
    call_on_termination([run = current_run_](int exit_status) {
        std::lock_guard lock(run->mutex);
        if (!run->started)
            std::_Exit(exit_status);
        // Stored before the cancel, so whoever sees the run stop because of it already finds the
        // exit status.
        run->termination_status = exit_status;
        if (run->cancellation)
            run->cancellation->cancel();
    });
}
