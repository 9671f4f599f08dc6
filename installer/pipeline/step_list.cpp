#include "installer/pipeline/step_list.h"

#include "installer/pipeline/install_option_table.h"

namespace {

struct StepName {
    StepId id;
    const char* name;
};

// Every step in run order, with its name.
constexpr StepName steps_in_order[] = {
    {StepId::InstallPython, "Installing Python 3.10"},
    {StepId::InstallCmake, "Installing CMake"},
    {StepId::InstallGit, "Installing Git"},
    {StepId::InstallBuildtools, "Installing the Build Tools"},
    {StepId::InstallCuda, "Installing CUDA Toolkit"},
    {StepId::DownloadSource, "Downloading the source code"},
    {StepId::CreateVenv, "Creating the Python Environment"},
    {StepId::InstallPythonDeps, "Installing Python Dependencies"},
    {StepId::ServerExecutableAndShortcut, "Server setup & desktop shortcut"},
    {StepId::DownloadModel, "AI Model Download (2.49 GB)"},
    {StepId::VstSetup, "VST Setup"},
    {StepId::EnvironmentConfiguration, "Environment configuration"},
    {StepId::InstallVst, "Installing the VST plugin"},
    {StepId::Benchmark, "Performance benchmark"},
};

// A step no option names always runs; the options that name it decide otherwise.
bool included(StepId id, const InstallOptions& o)
{
    for (const InstallOption& option : install_option_table()) {
        if (option.effect == StepEffect::None || option.step != id)
            continue;
        const bool on = o.*option.yes_no;
        if (on != (option.effect == StepEffect::Adds))
            return false;
    }
    return true;
}

}  // namespace

QList<PipelineStep> build_step_list(const InstallOptions& o)
{
    QList<PipelineStep> steps;
    for (const StepName& step : steps_in_order) {
        if (included(step.id, o))
            steps.append({step.id, QString::fromUtf8(step.name)});
    }
    return steps;
}
