/*
 * Turns a window's requests into runs of an install session, and the session's signals into what a
 * window shows. Construction fills the option state from the detected defaults; later writes to an
 * option are copied to the session as plain values. A run goes through start_run, once no other
 * run is under way and the prerequisite rows have answered. Progress and rows are remembered here,
 * so report_state can repeat them to a window that connects late.
 */
#include "installer/velmora_installer.h"

#include "installer/detection/install_paths.h"
#include "installer/detection/system_summary.h"
#include "installer/pipeline/step_table.h"
#include "installer/platform/admin_notice.h"
#include "installer/repair/repairer.h"
#include "installer/steps/installation_record.h"

#include <QCoreApplication>
#include <QFileInfo>
#include <QFutureWatcher>
#include <QMetaMethod>

#include <cstdio>

TextSink stdout_console()
{
    return [](const QString& line) {
        const QByteArray bytes = line.toUtf8() + '\n';
        // One write carries the line and its line feed, and the length counts UTF-8 bytes: "é"
        // goes out as 3 bytes with its line feed. The flush shows the line at once even when
        // standard output is a pipe or a file.
        std::fwrite(bytes.constData(), 1, size_t(bytes.size()), stdout);
        std::fflush(stdout);
    };
}

VelmoraInstaller::VelmoraInstaller(UserPrompts& prompts, InstallerHost host, TextSink console)
    : prompts_(prompts), host_(std::move(host)), console_(std::move(console)),
      operations_(default_step_operations()), session_(host_, operations_)
{
    // Connected before the detection below, which logs through the session: a signal emitted with
    // no receiver is lost.
    connect(&session_, &InstallSession::lines, this, &VelmoraInstaller::show_lines);
    connect(&session_, &InstallSession::progress, this, &VelmoraInstaller::show_progress);
    connect(&session_, &InstallSession::succeeded, this, &VelmoraInstaller::run_succeeded);
    connect(&session_, &InstallSession::finished, this, &VelmoraInstaller::finish_installation);
    // Before any window shows the log, so the hardware profile's notices reach the console.
    startup_ = detect_startup_defaults(
        host_, [this](const QString& message, LogLevel level) { log(message, level); }, console_);
    is_admin_ = startup_.is_admin;
    system_info_ = startup_.system_info;
    progress_value_ = 0;
    status_text_ = QStringLiteral("Ready to install");
    // The prerequisite flags are their rows' (watch_prerequisite_rows).
    const InstallOptions& defaults = startup_.options;
    for (const InstallOption& option : install_option_table()) {
        if (option.text)
            options_.text(option.text).set(defaults.*option.text);
        else if (option.place != OptionPlace::PrerequisiteRow)
            options_.flag(option.yes_no).set(defaults.*option.yes_no);
    }
    watch_prerequisite_rows();
    connect(&options_.text(&InstallOptions::install_path), &ObservableText::written, this,
            [this] { emit repair_available(repair_applies()); });
    // Hooked up after the defaults are in, so the explicit copy below is what hands those first
    // values to the session.
    options_.on_write(this, [this] { copy_options(); });
    copy_options();
}

VelmoraInstaller::~VelmoraInstaller()
{
    close_session();
}

// A row whose tool is still being asked has no answer yet; it takes its flag when the answer
// arrives.
void VelmoraInstaller::watch_prerequisite_rows()
{
    rows_.resize(startup_.prerequisite_rows.size());
    for (qsizetype i = 0; i < startup_.prerequisite_rows.size(); ++i) {
        const QFuture<PrerequisiteRow>& row = startup_.prerequisite_rows[i];
        // An answer that is already in is taken on the spot and not counted. If that holds for
        // every row, prerequisites_detected is not emitted at all, and a window learns the rows
        // from report_state.
        if (row.isFinished()) {
            take_prerequisite_row(i, row.result());
            continue;
        }
        ++rows_waiting_;
        auto* watcher = new QFutureWatcher<PrerequisiteRow>(this);
        connect(watcher, &QFutureWatcherBase::finished, this, [this, i, watcher] {
            watcher->deleteLater();
            take_prerequisite_row(i, watcher->result());
            // Watchers report through the event loop, so every open row has been counted before
            // the first answer is subtracted. With 3 open rows the count goes 2, 1, 0, and only
            // the last answer gets as far as the signal and a waiting start.
            if (--rows_waiting_ > 0)
                return;
            emit prerequisites_detected();
            // An Install click that came before the last answer starts the run now.
            if (start_when_detected_) {
                start_when_detected_ = false;
                start_installation();
            }
        });
        // Set after the connection, so an answer that arrives in between is not missed.
        watcher->setFuture(row);
    }
}

void VelmoraInstaller::take_prerequisite_row(qsizetype index, const PrerequisiteRow& row)
{
    // The index must mean the same row in rows_, in prerequisite_options() and for the window. The
    // flag is written before the signal, so a receiver that reads the option finds the new answer.
    rows_[index] = row;
    options_.flag(prerequisite_options()[index]->yes_no).set(row.flag);
    emit prerequisite_row(index, row);
}

void VelmoraInstaller::report_state()
{
    emit progress(progress_value_, status_text_);
    for (qsizetype i = 0; i < rows_.size(); ++i) {
        if (rows_[i])
            emit prerequisite_row(i, *rows_[i]);
        else
            emit prerequisite_waiting(i);
    }
    emit repair_available(repair_applies());
}

void VelmoraInstaller::log_system_info()
{
    for (const QString& line : system_summary_lines(system_info_, host_.os))
        log(line);
}

int VelmoraInstaller::run()
{
    if (!is_admin_)
        log(QStringLiteral("⚠️ Recommended admin privileges"), LogLevel::Warning);
    return QCoreApplication::exec();
}

void VelmoraInstaller::end_main_loop(int status)
{
    emit main_loop_ended(status);
    QCoreApplication::exit(status);
}

void VelmoraInstaller::request_admin()
{
    if (is_admin_)
        return;
    if (host_.os == Os::Linux && password_asker(host_.input_is_terminal, host_.environment) != u"sudo")
        log(graphical_password_note());
    const ElevationOutcome outcome = host_.request_elevation(host_.program_file, host_.arguments);
    if (outcome.exit_requested) {
        end_main_loop(outcome.exit_status);
        return;
    }
    const QString warning = elevation_failure_text(host_.os);
    if (!warning.isEmpty())
        log(warning, LogLevel::Warning);
}

void VelmoraInstaller::browse_folder(ObservableText& option)
{
    const QString chosen = prompts_.ask_folder(QString(), option.get());
    if (!chosen.isEmpty())
        option.set(to_native_separators(chosen, host_.os));
}

void VelmoraInstaller::log(const QString& message, LogLevel level)
{
    session_.log(message, level);
}

void VelmoraInstaller::log(const QString& message, const QString& level_name)
{
    log(message, log_level_from_name(level_name));
}

void VelmoraInstaller::update_progress(double value, const QString& status)
{
    session_.update_progress(value, status);
}

void VelmoraInstaller::show_lines(const QStringList& lines)
{
    if (!isSignalConnected(QMetaMethod::fromSignal(&VelmoraInstaller::lines))) {
        for (const QString& line : lines)
            console_(QStringLiteral("LOG (UI not ready): ") + line);
        return;
    }
    emit this->lines(lines);
}

void VelmoraInstaller::show_progress(double value, const QString& status)
{
    // An empty status keeps the last text: 40 with no status after "Ready to install" is shown as
    // 40 with "Ready to install".
    progress_value_ = value;
    if (!status.isEmpty())
        status_text_ = status;
    emit progress(progress_value_, status_text_);
}

void VelmoraInstaller::copy_options()
{
    session_.set_options(options_.values());
}

void VelmoraInstaller::start_installation()
{
    if (session_.running())
        return;
    // A click before every row has its answer starts the run once the last one is in.
    if (!prerequisites_known()) {
        // The last row's watcher calls start_installation again; further clicks until then only
        // set the same flag, so one run comes of them.
        start_when_detected_ = true;
        emit install_waiting();
        return;
    }
    if (start_run(operations_))
        emit run_started(false);
}

void VelmoraInstaller::start_repair()
{
    // Unlike Install, a click before the rows have answered is dropped, not remembered.
    if (session_.running() || !prerequisites_known())
        return;
    StepOperations repairing = operations_;
    repairing.choose_steps = repair_step_chooser(
        host_, [this](const QString& message, LogLevel level) { session_.log(message, level); });
    if (start_run(repairing))
        emit run_started(true);
}

bool VelmoraInstaller::start_run(const StepOperations& operations)
{
    // Set for each run, so the step chooser of an earlier repair does not carry over into an
    // installation.
    session_.set_step_operations(operations);
    return session_.start(system_info_, is_admin_);
}

void VelmoraInstaller::set_step_operations(StepOperations operations)
{
    // Kept as well as passed on, because start_run hands operations_ to the session again at each
    // installation.
    operations_ = std::move(operations);
    session_.set_step_operations(operations_);
}

bool VelmoraInstaller::repair_applies() const
{
    // Read from the option state, not from the session's copy, so the answer is right inside a
    // write handler whichever handler runs first. A path of blanks counts as none.
    const QString folder = options_.values().install_path.trimmed();
    return !folder.isEmpty() && QFileInfo(installation_record_path(folder)).isFile();
}

void VelmoraInstaller::finish_installation(const PipelineOutcome& outcome)
{
    const FinalMessage message = final_message(outcome);
    if (message.error)
        prompts_.show_error(message.title, message.text);
    else
        prompts_.show_info(message.title, message.text);
    emit run_finished();
    // A run may have made the record that a repair starts from.
    emit repair_available(repair_applies());
    emit installation_finished(outcome.success);
}

void VelmoraInstaller::close_session()
{
    if (!session_.close())
        console_(QStringLiteral("The installation did not stop in time; leaving it to end with the installer."));
}

void VelmoraInstaller::close_installer()
{
    if (session_.running()) {
        // A click too many would otherwise throw away a run of many minutes.
        if (!prompts_.ask_yes_no(QStringLiteral("Cancel"),
                                 QStringLiteral("Stop the installation? What was downloaded is kept, and running "
                                                "the installer again continues from there.")))
            return;
        log(QStringLiteral("Installation cancelled by the user"), LogLevel::Warning);
        close_session();
    }
    // Reached only after the session has been closed or when no run was under way; a cancelled run
    // ends with status 0 as well.
    end_main_loop(0);
}
