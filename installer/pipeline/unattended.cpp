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

namespace {

const std::map<QString, QString>& flag_names()
{
    static const std::map<QString, QString> names{
        {QStringLiteral("--install-python"), QStringLiteral("install_python")},
        {QStringLiteral("--install-cmake"), QStringLiteral("install_cmake")},
        {QStringLiteral("--install-git"), QStringLiteral("install_git")},
        {QStringLiteral("--install-buildtools"), QStringLiteral("install_buildtools")},
        {QStringLiteral("--install-cuda"), QStringLiteral("install_cuda")},
        {QStringLiteral("--run-benchmark"), QStringLiteral("run_benchmark")},
        {QStringLiteral("--auto-copy-vst"), QStringLiteral("auto_copy_vst")},
        {QStringLiteral("--start-after-install"), QStringLiteral("start_after_install")},
        {QStringLiteral("--skip-vst-build"), QStringLiteral("skip_vst_build")},
    };
    return names;
}

std::optional<bool> yes_no(const QString& value)
{
    const QString v = value.toLower();
    if (v == u"yes" || v == u"true" || v == u"1" || v == u"on")
        return true;
    if (v == u"no" || v == u"false" || v == u"0" || v == u"off")
        return false;
    return std::nullopt;
}

InstallerRequest bad(const QString& error)
{
    InstallerRequest request;
    request.kind = InstallerRequest::Kind::BadFlag;
    request.error = error;
    return request;
}

InstallerRequest parse_uninstall_arguments(const QStringList& arguments)
{
    InstallerRequest request;
    request.kind = InstallerRequest::Kind::Uninstall;
    for (const QString& argument : arguments) {
        if (argument == u"--uninstall")
            continue;
        if (argument == u"--dry-run") {
            request.dry_run = true;
            continue;
        }
        const qsizetype equals = argument.indexOf(u'=');
        if (equals < 0)
            return bad(QStringLiteral("unknown option for --uninstall: ") + argument);
        const QString name = argument.left(equals);
        const QString value = argument.mid(equals + 1);
        if (name == u"--install-path" || name == u"--vst-path") {
            if (value.isEmpty())
                return bad(name + QStringLiteral(" needs a folder"));
            (name == u"--install-path" ? request.install_path : request.vst_path) = value;
        } else if (name == u"--keep-models") {
            const std::optional<bool> on = yes_no(value);
            if (!on)
                return bad(name + QStringLiteral(" takes yes or no, not '") + value + u'\'');
            request.keep_models = *on;
        } else {
            return bad(QStringLiteral("unknown option for --uninstall: ") + name);
        }
    }
    return request;
}

}  // namespace

InstallerRequest parse_installer_arguments(const QStringList& arguments)
{
    const bool help = arguments.contains(QStringLiteral("--help")) || arguments.contains(QStringLiteral("-h"));
    const bool unattended = arguments.contains(QStringLiteral("--unattended"));
    const bool uninstall = arguments.contains(QStringLiteral("--uninstall"));
    InstallerRequest request;
    if (help) {
        request.kind = InstallerRequest::Kind::Help;
        return request;
    }
    if (arguments.contains(QStringLiteral("--version"))) {
        request.kind = InstallerRequest::Kind::Version;
        return request;
    }
    if (uninstall && unattended)
        return bad(QStringLiteral("--uninstall and --unattended cannot be combined"));
    if (uninstall)
        return parse_uninstall_arguments(arguments);
    if (!unattended)
        return request;
    request.kind = InstallerRequest::Kind::Unattended;
    for (const QString& argument : arguments) {
        if (argument == u"--unattended")
            continue;
        const qsizetype equals = argument.indexOf(u'=');
        const QString name = equals < 0 ? argument : argument.left(equals);
        if (equals < 0)
            return bad(QStringLiteral("unknown option or missing value: ") + argument);
        const QString value = argument.mid(equals + 1);
        if (name == u"--install-path" || name == u"--vst-path") {
            if (value.isEmpty())
                return bad(name + QStringLiteral(" needs a folder"));
            (name == u"--install-path" ? request.install_path : request.vst_path) = value;
            continue;
        }
        const auto flag = flag_names().find(name);
        if (flag == flag_names().end())
            return bad(QStringLiteral("unknown option: ") + name);
        const std::optional<bool> on = yes_no(value);
        if (!on)
            return bad(name + QStringLiteral(" takes yes or no, not '") + value + u'\'');
        request.flags[flag->second] = *on;
    }
    return request;
}

QString installer_usage()
{
    return QStringLiteral(
        "Usage: velmora-installer [--unattended [options]] [--help]\n"
        "       velmora-installer --uninstall [--dry-run] [--install-path=DIR] [--keep-models=yes|no]\n"
        "\n"
        "Without options the installer opens its window.\n"
        "\n"
        "  --unattended               install without a window: log lines on standard output,\n"
        "                             exit status 0 on success, 1 on failure, 2 on a bad option\n"
        "  --install-path=DIR         installation folder (default: Velmora in your home folder)\n"
        "  --vst-path=DIR             VST3 folder (default: the one found on this machine)\n"
        "  --install-python=yes|no    install Python 3.10 (default: when it is missing)\n"
        "  --install-cmake=yes|no     install CMake (default: when it is missing)\n"
        "  --install-git=yes|no       install Git (default: when it is missing)\n"
        "  --install-buildtools=yes|no  install the Visual Studio Build Tools (Windows)\n"
        "  --install-cuda=yes|no      install the CUDA Toolkit (default: no)\n"
        "  --run-benchmark=yes|no     rate the machine at the end (default: yes)\n"
        "  --auto-copy-vst=yes|no     copy the built plugin into the VST3 folder (default: yes)\n"
        "  --start-after-install=yes|no  start the server when done (default: no)\n"
        "  --skip-vst-build=yes|no    write download instructions instead of building the plugin\n"
        "                             (default: no)\n"
        "  --help                     show this text\n"
        "  --version                  show the version number\n"
        "\n"
        "  --uninstall                remove what the installer put in the installation folder, the\n"
        "                             VST3 folder and on the desktop, and stop the server it\n"
        "                             started; files it did not put there are kept, and so is the\n"
        "                             launcher's config.db (exit status 0 done, 1 failure)\n"
        "  --dry-run                  with --uninstall: list what would go and what would stay\n"
        "  --keep-models=yes|no       with --uninstall: keep the downloaded model (default: no)\n"
        "  --install-path=DIR         with --uninstall: the installation to remove (default as above)\n"
        "  --vst-path=DIR             with --uninstall: a VST3 folder of your own the plugin went to\n"
        "\n"
        "Outside addresses can be changed with VELMORA_REPO_URL, VELMORA_JUCE_URL,\n"
        "VELMORA_SOUNDTOUCH_URL, VELMORA_PYTORCH_INDEX, VELMORA_LLAMA_CUDA_INDEX and HF_ENDPOINT.\n");
}

void apply_request(const InstallerRequest& request, InstallOptions& o)
{
    if (request.install_path)
        o.install_path = *request.install_path;
    if (request.vst_path)
        o.vst_path = *request.vst_path;
    const std::map<QString, bool*> fields{
        {QStringLiteral("install_python"), &o.install_python},
        {QStringLiteral("install_cmake"), &o.install_cmake},
        {QStringLiteral("install_git"), &o.install_git},
        {QStringLiteral("install_buildtools"), &o.install_buildtools},
        {QStringLiteral("install_cuda"), &o.install_cuda},
        {QStringLiteral("run_benchmark"), &o.run_benchmark},
        {QStringLiteral("auto_copy_vst"), &o.auto_copy_vst},
        {QStringLiteral("start_after_install"), &o.start_after_install},
        {QStringLiteral("skip_vst_build"), &o.skip_vst_build},
    };
    for (const auto& [name, value] : request.flags)
        *fields.at(name) = value;
}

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
