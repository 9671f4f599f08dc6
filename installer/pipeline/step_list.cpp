#include "installer/pipeline/step_list.h"

QList<PipelineStep> build_step_list(const InstallOptions& o)
{
    QList<PipelineStep> steps;
    const auto add = [&steps](bool included, StepId id, const char* name) {
        if (included)
            steps.append({id, QString::fromUtf8(name)});
    };
    add(o.install_python, StepId::InstallPython, "Installing Python 3.10");
    add(o.install_cmake, StepId::InstallCmake, "Installing CMake");
    add(o.install_git, StepId::InstallGit, "Installing Git");
    add(o.install_buildtools, StepId::InstallBuildtools, "Installing the Build Tools");
    add(o.install_cuda, StepId::InstallCuda, "Installing CUDA Toolkit");
    add(true, StepId::DownloadSource, "Downloading the source code");
    add(true, StepId::CreateVenv, "Creating the Python Environment");
    add(true, StepId::InstallPythonDeps, "Installing Python Dependencies");
    add(true, StepId::ServerExecutableAndShortcut, "Server setup & desktop shortcut");
    add(true, StepId::DownloadModel, "AI Model Download (2.49 GB)");
    add(true, StepId::VstSetup, "VST Setup");
    add(true, StepId::EnvironmentConfiguration, "Environment configuration");
    add(o.auto_copy_vst && !o.skip_vst_build, StepId::InstallVst, "Installing the VST plugin");
    add(o.run_benchmark, StepId::Benchmark, "Performance benchmark");
    return steps;
}
