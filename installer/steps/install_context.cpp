/*
 * Carries out what steps ask of their context: reports go to the sinks, commands to the process
 * runner with this run's defaults filled in, and the two folders chosen during the run are kept
 * behind a mutex. make_install_context fills a context from the host and the detected facts before
 * the steps use it. The benchmark's measuring functions are bound here as well, with nvidia-smi
 * going through the same run().
 */
#include "installer/steps/install_context.h"

#include "installer/platform/installer_host.h"
#include "installer/platform/privileges.h"

#include <QDir>
#include <QFileInfo>
#include <QThread>

#include <algorithm>

void InstallContext::log(const QString& message, LogLevel level) const
{
    if (log_sink)
        log_sink(message, level);
}

void InstallContext::report_transfer(int percent, const QString& line) const
{
    if (transfer_sink)
        transfer_sink(percent, line);
}

void InstallContext::update_progress(double value, const QString& status) const
{
    if (progress_sink)
        progress_sink(value, status);
}

InstallOptions InstallContext::options() const
{
    // Asks the reader anew on each call, so two calls in one step may differ; with no reader the
    // defaults apply.
    return option_reader ? option_reader() : InstallOptions{};
}

CommandResult InstallContext::run(const QStringList& command, RunOptions run_options) const
{
    // Defaults fill only what the caller left open; a cancellation, environment or folder of its
    // own stays.
    if (!run_options.cancellation)
        run_options.cancellation = cancellation;
    if (!run_options.environment && !environment.isEmpty())
        run_options.environment = environment;
    if (run_options.working_folder.isEmpty()) {
        const QString folder = work_folder();
        // The folder may be set before it exists, and a process cannot start in a missing one; the
        // command then runs without a folder set here.
        if (!folder.isEmpty() && QFileInfo(folder).isDir())
            run_options.working_folder = folder;
    }
    // value(0) gives an empty string for an empty command, where indexing would be out of range.
    // Only the first word is exchanged: "sudo apt-get update" becomes "pkexec apt-get update".
    if (command.value(0) == u"sudo" && password_asker != u"sudo") {
        QStringList asked = command;
        asked[0] = password_asker;
        // exchange() sets the flag and returns the old value in one step, so the note appears once
        // per context even if two threads run commands together.
        if (!password_note_logged_.exchange(true))
            log(graphical_password_note());
        return safe_subprocess_run(asked, run_options);
    }
    return safe_subprocess_run(command, run_options);
}

void InstallContext::throw_if_cancelled() const
{
    if (cancelled())
        throw InstallationCancelled(QStringLiteral("Installation cancelled"));
}

QString InstallContext::venv_folder(const QString& install_dir) const
{
    // Returns a copy made under the lock, so a later set_venv_folder cannot change it in the
    // caller's hands.
    std::lock_guard lock(mutex_);
    return venv_folder_.isEmpty() ? QDir(install_dir).filePath(QStringLiteral("env")) : venv_folder_;
}

void InstallContext::set_venv_folder(const QString& folder)
{
    std::lock_guard lock(mutex_);
    venv_folder_ = folder;
}

QString InstallContext::work_folder() const
{
    std::lock_guard lock(mutex_);
    return work_folder_;
}

void InstallContext::set_work_folder(const QString& folder)
{
    std::lock_guard lock(mutex_);
    work_folder_ = folder;
}

std::shared_ptr<InstallContext> make_install_context(const InstallerHost& host,
                                                     const SystemFacts& system_info, bool is_admin,
                                                     LogSink log,
                                                     InstallContext::ProgressSink progress,
                                                     OptionReader options)
{
    auto context = std::make_shared<InstallContext>();
    context->os = host.os;
    context->home = host.home;
    context->environment = host.environment;
    context->program_folder = host.program_folder;
    // A detected count of zero or less falls back to Qt's figure, held to at least 1 so that the
    // count is always usable as a number of workers.
    context->logical_processors = system_info.cpu_threads > 0
                                      ? system_info.cpu_threads
                                      : std::max(1, QThread::idealThreadCount());
    context->system_info = system_info;
    context->is_admin = is_admin;
    context->addresses = OutsideAddresses::from_environment(host.environment);
    // Other systems keep the default "sudo", with which run() leaves commands unchanged.
    if (host.os == Os::Linux)
        context->password_asker = password_asker(host.input_is_terminal, host.environment);
    context->log_sink = std::move(log);
    context->progress_sink = std::move(progress);
    context->option_reader = std::move(options);
    return context;
}

namespace {

constexpr double nvidia_timeout_seconds = 10;

}  // namespace

QList<NvidiaGpu> query_nvidia_through(const InstallContext& context)
{
    RunOptions options;
    options.capture = true;
    options.check = true;
    options.timeout_seconds = nvidia_timeout_seconds;
    // The order of the queried fields is the column order the parser receives; noheader and
    // nounits leave bare values, without a title row or "MiB" and "%".
    const CommandResult result = context.run(
        {QStringLiteral("nvidia-smi"), QStringLiteral("--query-gpu=name,memory.total,utilization.gpu"),
         QStringLiteral("--format=csv,noheader,nounits")},
        options);
    return parse_nvidia_smi_csv(result.stdout_text);
}

BenchmarkFacts system_benchmark_facts()
{
    // Only function pointers are stored, so nothing is measured until the benchmark calls them.
    BenchmarkFacts facts;
    facts.memory = &read_memory_status;
    facts.volume_space = &measure_volume;
    facts.nvidia_gpus = &query_nvidia_through;
    return facts;
}
