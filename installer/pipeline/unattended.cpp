#include "installer/pipeline/unattended.h"

#include "core/log_line.h"
#include "installer/detection/system_summary.h"
#include "installer/pipeline/installer_log_file.h"
#include "installer/pipeline/startup_defaults.h"
#include "installer/platform/termination_signals.h"

#include <QTime>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdlib>
#include <memory>

int run_unattended(const InstallerRequest& request, const InstallerHost& host,
                   const StepOperations& operations, const TextWriter& out, const TextWriter& err,
                   const TextWriter& status_line)
{
    auto log_file = std::make_shared<InstallerLogFile>();
    const LogSink log = [out, log_file](const QString& message, LogLevel level) {
        const QString line = format_log_line(QTime::currentTime(), level, message, LogForm::Installer);
        out(line);
        log_file->append(line);
    };
    // Without a window the status line is the only progress there is: shown when its text or
    // its whole percent changes, never per reported block. A long transfer shows its own line
    // instead, whose status texts (with a rate that changes all the time) are not repeated.
    struct Shown {
        QString status;
        int percent = -1;
        QString transfer;    // the label of the transfer under way ("Download model")
        int transfer_step = -1;
    };
    auto shown = std::make_shared<Shown>();
    const InstallContext::ProgressSink progress = [out, shown](double value, const QString& status) {
        if (!shown->transfer.isEmpty() && status.startsWith(shown->transfer + u':'))
            return;
        if (!status.isEmpty()) {
            shown->transfer.clear();
            shown->transfer_step = -1;
        }
        const int percent = int(std::floor(std::clamp(value, 0.0, 100.0)));
        const QString text = status.isEmpty() ? shown->status : status;
        if (text == shown->status && percent == shown->percent)
            return;
        shown->status = text;
        shown->percent = percent;
        out(QStringLiteral("[%1%] %2").arg(percent, 3).arg(text));
    };
    const InstallContext::TransferSink transfer = [out, status_line, shown](int percent, const QString& line) {
        shown->transfer = line.section(u':', 0, 0);
        if (status_line) {
            status_line(line);
        } else if (percent / 5 != shown->transfer_step) {
            shown->transfer_step = percent / 5;
            out(line);
        }
    };

    // Before the run has started there is nothing to clean up; after, a request to end
    // cancels the run, which ends the running tool with everything it started.
    auto cancellation = std::make_shared<RunCancellation>();
    auto started = std::make_shared<std::atomic<bool>>(false);
    call_on_termination([cancellation, started] {
        if (!started->load())
            std::_Exit(130);
        cancellation->cancel();
    });

    // The window's detection, with the window's defaults.
    StartupDefaults startup = detect_startup_defaults(host, log, out);
    startup.settle_prerequisites();
    const bool is_admin = startup.is_admin;
    const SystemInfo& system_info = startup.system_info;
    InstallOptions options = startup.options;
    apply_request(request, options);
    for (const QString& line : system_summary_lines(system_info, host.os))
        log(line, LogLevel::Info);

    const QString log_path = installer_log_path(host.os, host.home, host.environment);
    QString log_error;
    QString tightened;
    if (log_file->open(log_path, &log_error, &tightened)) {
        log(QStringLiteral("Log file: ") + log_path, LogLevel::Info);
        if (!tightened.isEmpty())
            log(tightened, LogLevel::Info);
    } else
        log(QStringLiteral("Cannot write the log file ") + log_path + QStringLiteral(": ") + log_error,
            LogLevel::Warning);

    const std::shared_ptr<InstallContext> context = make_install_context(
        host, system_info, is_admin, log, progress, [options] { return options; });
    context->cancellation = cancellation;
    context->transfer_sink = transfer;
    started->store(true);
    const PipelineOutcome outcome = install_process(*context, operations);
    const FinalMessage message = final_message(outcome);
    (message.error ? err : out)(message.title + QStringLiteral(": ") + message.text);
    return outcome.success ? 0 : 1;
}
