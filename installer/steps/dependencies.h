#pragma once

#include "installer/steps/install_context.h"

#include <QString>

// How long each kind of command may take. Tests shorten them to see a time-out happen.
struct DependencyTimeouts {
    double pytorch = 900;     // each PyTorch install, and llama-cpp-python from the CUDA index
    double llama = 600;       // the other llama-cpp-python installs
    double library = 300;     // each further library, and the PyQt5 retry
    double check = 30;        // the PyTorch check and the MPS test
};

// Installs PyTorch and llama-cpp-python for the machine's back end, then the further libraries.
void install_python_deps(InstallContext& context, const QString& install_dir);
void install_python_deps(InstallContext& context, const QString& install_dir,
                         const DependencyTimeouts& timeouts);

// Runs a small matrix product on the Apple GPU with the given interpreter. Only logs.
void verify_mps_installation(InstallContext& context, const QString& python_path,
                             double timeout_seconds = DependencyTimeouts{}.check);
