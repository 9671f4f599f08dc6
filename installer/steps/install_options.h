#pragma once

#include <QString>

#include <functional>

// The option values an installation reads, as plain values: a copy taken at the moment of
// the read, so the worker never touches the window's option objects.
struct InstallOptions {
    QString install_path;
    QString vst_path;
    bool install_python = false;
    bool install_cmake = false;
    bool install_git = false;
    bool install_buildtools = false;
    bool install_cuda = false;
    bool run_benchmark = true;
    bool auto_copy_vst = true;
    bool start_after_install = false;
    bool skip_vst_build = false;
};

// Gives the options' values as they are now; callable from any thread.
using OptionReader = std::function<InstallOptions()>;
