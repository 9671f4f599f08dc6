#pragma once

#include "installer/steps/install_options.h"

#include <QList>
#include <QString>

// What each step of an installation does; the order of the enumeration is the run order.
enum class StepId {
    InstallPython,
    InstallCmake,
    InstallGit,
    InstallBuildtools,
    InstallCuda,
    DownloadSource,
    CreateVenv,
    InstallPythonDeps,
    ServerExecutableAndShortcut,
    DownloadModel,
    VstSetup,
    EnvironmentConfiguration,
    InstallVst,
    Benchmark,
};

struct PipelineStep {
    StepId id;
    QString name;  // as the progress line and the log show it
};

// The steps of one run for these options: 7 to 14 of them.
QList<PipelineStep> build_step_list(const InstallOptions& options);
