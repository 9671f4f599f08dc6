#include "installer/pipeline/startup_defaults.h"

#include "installer/detection/install_paths.h"
#include "installer/detection/prerequisites.h"
#include "installer/detection/vst_folder.h"
#include "installer/pipeline/install_option_table.h"
#include "installer/platform/process_runner.h"

#include <QPromise>

#include <algorithm>
#include <map>
#include <thread>
#include <vector>

// The threads that ask the tools. When the last holder of the defaults lets go (a window
// closed while Python is still answering), each tool still running is ended and its thread
// joined: nothing the start began outlives it.
class PrerequisiteProbes {
public:
    using Probe = bool (*)(const std::shared_ptr<RunCancellation>&);

    PrerequisiteProbes() = default;
    PrerequisiteProbes(const PrerequisiteProbes&) = delete;
    PrerequisiteProbes& operator=(const PrerequisiteProbes&) = delete;
    ~PrerequisiteProbes()
    {
        for (const std::shared_ptr<RunCancellation>& cancellation : cancellations_)
            cancellation->cancel();
        for (std::thread& thread : threads_)
            thread.join();
    }

    QFuture<PrerequisiteRow> ask(const QString& name, Probe probe)
    {
        auto cancellation = std::make_shared<RunCancellation>();
        QPromise<PrerequisiteRow> promise;
        QFuture<PrerequisiteRow> row = promise.future();
        promise.start();
        cancellations_.push_back(cancellation);
        threads_.emplace_back([promise = std::move(promise), name, probe, cancellation]() mutable {
            promise.addResult(ordinary_prerequisite_row(name, probe(cancellation)));
            promise.finish();
        });
        return row;
    }

private:
    std::vector<std::shared_ptr<RunCancellation>> cancellations_;
    std::vector<std::thread> threads_;
};

bool StartupDefaults::prerequisites_known() const
{
    return std::all_of(prerequisite_rows.begin(), prerequisite_rows.end(),
                       [](const QFuture<PrerequisiteRow>& row) { return row.isFinished(); });
}

void StartupDefaults::settle_prerequisites()
{
    // A row's answer is there a moment before its future counts as finished; wait for the
    // finish, so that every row is known once this returns.
    const QList<const InstallOption*> rows = prerequisite_options();
    for (qsizetype i = 0; i < prerequisite_rows.size(); ++i) {
        prerequisite_rows[i].waitForFinished();
        options.*rows[i]->yes_no = prerequisite_rows[i].result().flag;
    }
}

StartupDefaults detect_startup_defaults(const InstallerHost& host, const LogSink& log,
                                        const TextSink& console)
{
    StartupDefaults defaults;
    const QList<const InstallOption*> prerequisites = prerequisite_options();
    // The tools go first: a version manager's shim may take longer to answer than all the rest.
    defaults.probes = std::make_shared<PrerequisiteProbes>();
    std::map<const InstallOption*, QFuture<PrerequisiteRow>> asked;
    for (const InstallOption* option : prerequisites) {
        if (option->start == OptionStart::ToolMissing)
            asked[option] = defaults.probes->ask(QString::fromUtf8(option->label), option->probe);
    }

    defaults.is_admin = host.check_admin();
    // The options that start Fixed keep the values InstallOptions starts with.
    InstallOptions& options = defaults.options;
    for (const InstallOption& option : install_option_table()) {
        if (option.start == OptionStart::InstallFolder)
            options.*option.text = default_install_path(host.os, defaults.is_admin, host.home);
        else if (option.start == OptionStart::VstFolder)
            options.*option.text = scan_vst_folder(host.os, defaults.is_admin, host.home, host.environment, console);
    }
    defaults.system_info = get_system_facts(host, log);

    for (const InstallOption* option : prerequisites) {
        QFuture<PrerequisiteRow> row;
        if (option->start == OptionStart::ToolMissing) {
            row = asked[option];
        } else if (option->start == OptionStart::BuildToolsMissing) {
            // Outside Windows there are no Build Tools to install.
            const bool found = host.os != Os::Windows || check_buildtools(host.os, host.visual_studio_folders);
            row = QtFuture::makeReadyFuture(ordinary_prerequisite_row(QString::fromUtf8(option->label), found));
        } else {
            row = QtFuture::makeReadyFuture(cuda_prerequisite_row(defaults.system_info));
        }
        if (row.isFinished())
            options.*option->yes_no = row.result().flag;
        defaults.prerequisite_rows.append(row);
    }
    return defaults;
}
