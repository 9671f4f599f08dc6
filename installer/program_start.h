#pragma once

#include "core/user_prompts.h"
#include "installer/platform/installer_host.h"
#include "installer/platform/standard_streams.h"
#include "installer/velmora_installer.h"

#include <functional>

class QWidget;

// Builds the installer and runs it. Anything that goes wrong on the way ends in the
// "Fatal Error" box and status 1; an exit the installer asked for itself is no error.
// `window_ready` learns the main window, e.g. to parent the real prompts.
int start_installer(UserPrompts& prompts, InstallerHost host, TextSink console,
                    const std::function<void(QWidget*)>& window_ready = {});
