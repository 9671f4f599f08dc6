#include "installer/pipeline/step_table.h"

#include "installer/steps/benchmark.h"
#include "installer/steps/dependencies.h"
#include "installer/steps/env_file.h"
#include "installer/steps/model.h"
#include "installer/steps/plugin_build.h"
#include "installer/steps/plugin_install.h"
#include "installer/steps/python_env.h"
#include "installer/steps/server_start.h"
#include "installer/steps/shortcut.h"
#include "installer/steps/source.h"
#include "installer/steps/toolchain.h"

void setup_vst(InstallContext& context, const QString& install_dir)
{
    if (context.options().skip_vst_build)
        skip_vst_manual(context, install_dir);
    else
        build_vst(context, install_dir);
}

namespace {

// Adapts an operation whose result the pipeline ignores.
StepOperation step(void (*operation)(InstallContext&, const QString&))
{
    return [operation](InstallContext& context, const QString& install_dir) {
        operation(context, install_dir);
        return QString();
    };
}

}  // namespace

StepOperations default_step_operations()
{
    StepOperations o;
    o.steps[StepId::InstallPython] = step(&install_python);
    o.steps[StepId::InstallCmake] = step(&install_cmake);
    o.steps[StepId::InstallGit] = step(&install_git);
    o.steps[StepId::InstallBuildtools] = step(&install_buildtools);
    o.steps[StepId::InstallCuda] = step(&install_cuda);
    o.steps[StepId::DownloadSource] = &download_source;
    o.steps[StepId::CreateVenv] = step(&create_venv);
    o.steps[StepId::InstallPythonDeps] = step(&install_python_deps);
    o.steps[StepId::ServerExecutableAndShortcut] = step(&create_server_executable_and_shortcut);
    o.steps[StepId::DownloadModel] = step(&download_model);
    o.steps[StepId::VstSetup] = step(&setup_vst);
    o.steps[StepId::EnvironmentConfiguration] = step(&setup_environment);
    o.steps[StepId::InstallVst] = step(&install_vst);
    o.steps[StepId::Benchmark] = step(&run_benchmark_func);
    o.start_server = &start_server;
    return o;
}
