#include "installer/unattended.h"

#include "core/log_line.h"
#include "installer/detection/system_summary.h"
#include "installer/pipeline/install_session.h"
#include "installer/pipeline/startup_defaults.h"

#include <QCoreApplication>
#include <QEventLoop>

#include <algorithm>
#include <cmath>
#include <memory>
#include <optional>

int run_unattended(const InstallerRequest& request, const InstallerHost& host,
                   const StepOperations& operations, const TextSink& out, const TextSink& err,
                   const TextSink& status_line)
{
    // Every report as it was made: the rules below choose what a terminal or a file shows.
    InstallSession session(host, operations, InstallSession::Delivery::EveryReport);
    const LogSink log = [&session](const QString& message, LogLevel level) { session.log(message, level); };
    QObject::connect(&session, &InstallSession::lines, [out](const QStringList& lines) {
        for (const QString& line : lines)
            out(line);
    });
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
    QObject::connect(&session, &InstallSession::progress, [out, shown](double value, const QString& status) {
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
    });
    QObject::connect(&session, &InstallSession::transfer, [out, status_line, shown](int percent, const QString& line) {
        shown->transfer = line.section(u':', 0, 0);
        if (status_line) {
            status_line(line);
        } else if (percent / 5 != shown->transfer_step) {
            shown->transfer_step = percent / 5;
            out(line);
        }
    });
    session.cancel_on_termination();

    // The window's detection, with the window's defaults.
    StartupDefaults startup = detect_startup_defaults(host, log, out);
    startup.settle_prerequisites();
    const bool is_admin = startup.is_admin;
    const SystemFacts& system_info = startup.system_info;
    InstallOptions options = startup.options;
    apply_request(request, options);
    for (const QString& line : system_summary_lines(system_info, host.os))
        log(line, LogLevel::Info);

    session.set_options(options);
    std::optional<PipelineOutcome> outcome;
    QObject::connect(&session, &InstallSession::finished,
                     [&outcome](const PipelineOutcome& ended) { outcome = ended; });
    session.start(system_info, is_admin);
    // Not a QEventLoop: an exit asked earlier of this thread's loops would end one at once.
    while (!outcome)
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
    // Ended by Ctrl+C or a signal: a cancel, not a failure, whatever the step said on its way out.
    if (!outcome->success && session.termination_status() != 0) {
        err(QStringLiteral("Installation cancelled"));
        return session.termination_status();
    }
    const FinalMessage message = final_message(*outcome);
    (message.error ? err : out)(message.title + QStringLiteral(": ") + message.text);
    return outcome->success ? 0 : 1;
}
