#pragma once

#include "core/http_client.h"
#include "core/log_line.h"
#include "core/os.h"
#include "installer/detection/benchmark_facts.h"
#include "installer/detection/system_facts.h"
#include "installer/steps/install_options.h"
#include "installer/steps/install_recorder.h"
#include "installer/steps/outside_addresses.h"
#include "installer/platform/process_runner.h"

#include <QProcessEnvironment>
#include <QString>

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>

class InstallContext;

// The real machine: /proc/meminfo or the system's call, the file system's statistics, and
// nvidia-smi run through the context's runner.
BenchmarkFacts system_benchmark_facts();
QList<NvidiaGpu> query_nvidia_through(const InstallContext& context);

// Everything a step may use, and nothing of the window: steps run on the pipeline's worker
// thread, in the window and in unattended mode alike, and in tests without any window.
// The sinks and the option reader are safe to call from that thread.
class InstallContext {
public:
    using ProgressSink = std::function<void(double value, const QString& status)>;
    // A long transfer's own progress: its whole percent and a line with bytes, rate and time left.
    using TransferSink = std::function<void(int percent, const QString& line)>;
    using HttpCall = std::function<HttpResponse(const HttpRequest& request)>;

    // The machine.
    Os os = Os::Other;
    QString home;
    QProcessEnvironment environment;  // the installer's own; children inherit it
    QString program_folder;           // the folder of the installer's program file
    int logical_processors = 1;
    SystemFacts system_info;
    bool is_admin = false;
    OutsideAddresses addresses;
    // "sudo", or "pkexec" where no terminal can take the password (password_asker()): a
    // command that starts with sudo is run with this instead.
    QString password_asker = QStringLiteral("sudo");

    // Where reports and reads go.
    LogSink log_sink;
    ProgressSink progress_sink;
    TransferSink transfer_sink;  // optional: where a fuller view than the status line is wanted
    OptionReader option_reader;
    HttpCall http = &http_request;
    std::shared_ptr<RunCancellation> cancellation = std::make_shared<RunCancellation>();
    // What the benchmark measures; tests describe any machine here.
    BenchmarkFacts benchmark_facts = system_benchmark_facts();
    // What the run made, for the installation record; steps report into it.
    std::shared_ptr<InstallRecorder> recorder = std::make_shared<InstallRecorder>();

    void log(const QString& message, LogLevel level = LogLevel::Info) const;
    void update_progress(double value, const QString& status = {}) const;
    void report_transfer(int percent, const QString& line) const;
    // The options as they are at this moment.
    InstallOptions options() const;

    // The process runner, bound to this run's cancellation. A command sees `environment` unless
    // the caller gives it another one; an empty `environment` is the installer's own, which the
    // child inherits.
    CommandResult run(const QStringList& command, RunOptions run_options = {}) const;
    bool cancelled() const { return cancellation && cancellation->cancelled(); }
    // Long work that runs no command (copies, downloads) calls this between pieces.
    void throw_if_cancelled() const;
    InstallRecorder& record() const { return *recorder; }

    // The installation's Python environment: "env" in the installation folder, unless the
    // environment step had to make another one, which every later step then uses.
    QString venv_folder(const QString& install_dir) const;
    void set_venv_folder(const QString& folder);

    // The folder commands run in unless they name their own: the installation folder, once
    // the run has one.
    QString work_folder() const;
    void set_work_folder(const QString& folder);

private:
    mutable std::mutex mutex_;
    mutable std::atomic<bool> password_note_logged_{false};
    QString venv_folder_;
    QString work_folder_;
};

struct InstallerHost;

// A context for one run on this host, with fresh cancellation and no environment chosen yet.
std::shared_ptr<InstallContext> make_install_context(const InstallerHost& host,
                                                     const SystemFacts& system_info, bool is_admin,
                                                     LogSink log,
                                                     InstallContext::ProgressSink progress,
                                                     OptionReader options);

// Fails a run that was cancelled.
class InstallationCancelled : public VelmoraError {
public:
    using VelmoraError::VelmoraError;
};
