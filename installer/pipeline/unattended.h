#pragma once

#include "installer/pipeline/install_options.h"
#include "installer/pipeline/install_pipeline.h"
#include "installer/platform/installer_host.h"

#include <QString>
#include <QStringList>

#include <functional>
#include <map>
#include <optional>

// What the installer's command line asks for.
struct InstallerRequest {
    enum class Kind { Window, Unattended, Uninstall, Help, Version, BadFlag };
    Kind kind = Kind::Window;
    QString error;  // BadFlag: what is wrong
    std::optional<QString> install_path;
    std::optional<QString> vst_path;
    std::map<QString, bool> flags;  // option name (install_python…) → value
    bool keep_models = false;       // Uninstall: leave the model in place
    bool dry_run = false;           // Uninstall: only tell what would go
};

// Reads the installer's arguments (without the program). Without --unattended, --uninstall,
// --help or --version the window opens and the arguments are left alone (they are passed on
// when it restarts elevated).
InstallerRequest parse_installer_arguments(const QStringList& arguments);
QString installer_usage();
void apply_request(const InstallerRequest& request, InstallOptions& options);

using TextWriter = std::function<void(const QString& text)>;

// The installation without a window: the same detection and pipeline, every log line on
// `out` (and in the log file), the final message on `out` (success) or `err` (failure).
// Returns the exit status: 0 success, 1 failure. A long transfer's progress (bytes, rate, time
// left) goes to `status_line` when given (a terminal: one line redrawn in place), else to `out`
// as a plain line every 5 %.
int run_unattended(const InstallerRequest& request, const InstallerHost& host,
                   const StepOperations& operations, const TextWriter& out, const TextWriter& err,
                   const TextWriter& status_line = {});
