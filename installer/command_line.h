#pragma once

#include "core/os.h"
#include "installer/steps/install_options.h"

#include <QProcessEnvironment>
#include <QString>
#include <QStringList>

#include <optional>
#include <utility>
#include <vector>

// What the installer's command line asks for.
struct InstallerRequest {
    enum class Kind { Window, Unattended, Uninstall, Repair, Update, Rollback, Help, Version, BadFlag };
    Kind kind = Kind::Window;
    QString error;       // BadFlag: what is wrong
    QString suggestion;  // BadFlag: the option a mistyped one is closest to ("--install-path"), if any
    std::optional<QString> install_path;
    std::optional<QString> vst_path;
    // The yes/no options given, in the order written (a later one wins).
    std::vector<std::pair<bool InstallOptions::*, bool>> flags;
    bool keep_models = false;       // Uninstall: leave the model in place
    bool dry_run = false;           // Uninstall, Repair: only tell what would be done; Update: what would change
    bool force = false;             // Repair: the user's changes to tracked source files go too
    std::optional<QString> ref;     // Update: the tag, branch or commit to go to
    bool yes = false;               // Update: remove older kept versions without asking
};

// Reads the installer's arguments (without the program), once, with QCommandLineParser, and
// judges what it read in the installer's own words. Without --unattended, --uninstall, --repair,
// --update, --rollback, --help or --version the window opens; it accepts the toolkit's own
// options (-platform, -style…), which it passes on unchanged when it restarts elevated, and
// refuses any other option, so that a mistyped --unattended never opens a window.
InstallerRequest parse_installer_arguments(const QStringList& arguments);
QString installer_usage();
void apply_request(const InstallerRequest& request, InstallOptions& options);

// Where the window needs a display named (X11 or Wayland systems): the one-line reason it
// cannot open, when neither DISPLAY nor WAYLAND_DISPLAY is set and no platform was chosen
// (QT_QPA_PLATFORM, -platform); otherwise empty.
QString missing_display_error(Os os, const QProcessEnvironment& environment, const QStringList& arguments);
