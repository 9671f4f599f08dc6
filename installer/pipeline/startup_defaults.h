#pragma once

#include "core/log_line.h"
#include "installer/detection/hardware_profile.h"
#include "installer/detection/prerequisite_rows.h"
#include "installer/steps/install_options.h"
#include "installer/platform/installer_host.h"

#include <QFuture>
#include <QList>
#include <QString>

#include <functional>
#include <memory>

class PrerequisiteProbes;

// What the installer starts from, in the window and without one: the administrator test, the
// machine's description, every option's default and the five prerequisite rows.
struct StartupDefaults {
    bool is_admin = false;
    SystemFacts system_info;
    // Each prerequisite flag is the one its row sets; until settle_prerequisites() the flags of
    // rows still being asked are false.
    InstallOptions options;
    // One per prerequisite_options(), in that order. The rows whose tool is asked (Python, CMake,
    // Git) arrive when it has answered, side by side in the background; the others are ready at once.
    QList<QFuture<PrerequisiteRow>> prerequisite_rows;
    // Ends the tools still being asked (their rows then say "missing") once nobody holds the
    // defaults any more.
    std::shared_ptr<PrerequisiteProbes> probes;

    bool prerequisites_known() const;
    // Waits for every row and sets the prerequisite flags of `options` from them.
    void settle_prerequisites();
};

// Asks every question the installer's start asks, each once, and gives every option of the
// option table its start value: the tool probes start first and
// run on threads of their own while the administrator test, the default folders and the
// hardware profile run here. The VST3 folder scan reports each folder it checks to `console`;
// the hardware profile's notices go to `log`.
StartupDefaults detect_startup_defaults(const InstallerHost& host, const LogSink& log,
                                        const TextSink& console);
