#include "installer/pipeline/startup_defaults.h"

#include "installer/detection/install_paths.h"
#include "installer/detection/prerequisites.h"
#include "installer/detection/vst_folder.h"
#include "installer/platform/process_runner.h"

#include <QPromise>

#include <algorithm>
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
    for (qsizetype i = 0; i < prerequisite_rows.size(); ++i) {
        prerequisite_rows[i].waitForFinished();
        prerequisite_flag(options, PrerequisiteRowId(i)) = prerequisite_rows[i].result().flag;
    }
}

bool& prerequisite_flag(InstallOptions& options, PrerequisiteRowId row)
{
    switch (row) {
    case PrerequisiteRowId::Python:
        return options.install_python;
    case PrerequisiteRowId::CMake:
        return options.install_cmake;
    case PrerequisiteRowId::Git:
        return options.install_git;
    case PrerequisiteRowId::BuildTools:
        return options.install_buildtools;
    case PrerequisiteRowId::Cuda:
        break;
    }
    return options.install_cuda;
}

StartupDefaults detect_startup_defaults(const InstallerHost& host, const LogSink& log,
                                        const TextSink& console)
{
    StartupDefaults defaults;
    // The tools go first: a version manager's shim may take longer to answer than all the rest.
    defaults.probes = std::make_shared<PrerequisiteProbes>();
    QList<QFuture<PrerequisiteRow>> rows{
        defaults.probes->ask(QStringLiteral("Python 3.10+"), &check_python),
        defaults.probes->ask(QStringLiteral("CMake 4.0.2+"), &check_cmake),
        defaults.probes->ask(QStringLiteral("Git"), &check_git)};

    defaults.is_admin = host.check_admin();
    InstallOptions& options = defaults.options;
    options.install_path = default_install_path(host.os, defaults.is_admin, host.home);
    options.vst_path = scan_vst_folder(host.os, defaults.is_admin, host.home, host.environment, console);
    defaults.system_info = get_system_facts(host, log);

    // Outside Windows there are no Build Tools to install.
    const bool buildtools = host.os != Os::Windows || check_buildtools(host.os, host.visual_studio_folders);
    rows.append(QtFuture::makeReadyFuture(
        ordinary_prerequisite_row(QStringLiteral("Visual Studio Build Tools"), buildtools)));
    rows.append(QtFuture::makeReadyFuture(cuda_prerequisite_row(defaults.system_info)));
    defaults.prerequisite_rows = rows;
    for (qsizetype i = 0; i < rows.size(); ++i) {
        if (rows[i].isFinished())
            prerequisite_flag(options, PrerequisiteRowId(i)) = rows[i].result().flag;
    }
    return defaults;
}
