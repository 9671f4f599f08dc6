#pragma once

#include "core/log_line.h"
#include "core/os.h"
#include "installer/platform/privileges.h"
#include "installer/platform/os_facts.h"

#include <QProcessEnvironment>
#include <QString>
#include <QStringList>

#include <functional>

// The machine the installer runs on, as the installer sees it. The real one describes this
// process and system; tests describe another system (Windows or macOS rules on Linux),
// another user, or folders in a temp tree. External tools are found on PATH.
struct InstallerHost {
    Os os = Os::Other;
    std::function<bool()> check_admin;
    std::function<ElevationOutcome(const QString& program, const QStringList& arguments)>
        request_elevation;
    QString program_file;    // the installer's own executable
    QStringList arguments;   // its command-line arguments, without the program
    QString program_folder;  // where logo.png is looked for
    QString home;
    QProcessEnvironment environment;  // read for folder variables, not passed to children
    bool input_is_terminal = false;   // standard input: where sudo can ask for a password
    std::function<OsFacts()> read_os_facts;
    QStringList rocm_folders;          // any one existing means ROCm is installed
    QStringList cuda_toolkit_folders;  // any one existing means the CUDA toolkit is installed
    QStringList visual_studio_folders; // searched for the Build Tools, in order

    static InstallerHost current();
};

QStringList rocm_folder_candidates(const QString& home);
QStringList cuda_toolkit_folder_candidates();
QStringList visual_studio_folder_candidates();
