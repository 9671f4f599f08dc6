#pragma once

#include "core/user_prompts.h"
#include "installer/platform/installer_host.h"
#include "installer/velmora_installer.h"

#include <functional>

class QWidget;

// Makes the installer's own standard streams carry UTF-8 where the system needs telling
// (Windows); where that cannot be done, asks every child to write UTF-8 instead.
void prepare_standard_streams();
// Standard output is a terminal (a line can be redrawn in place there).
bool standard_output_is_terminal();

// Builds the installer and runs it. Anything that goes wrong on the way ends in the
// "Fatal Error" box and status 1; an exit the installer asked for itself is no error.
// `window_ready` learns the main window, e.g. to parent the real prompts.
int start_installer(UserPrompts& prompts, InstallerHost host, ConsoleWriter console,
                    const std::function<void(QWidget*)>& window_ready = {});
