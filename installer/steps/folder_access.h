#pragma once

#include "installer/steps/install_context.h"

#include <QString>

// Opens a folder to every signed-in user on Windows (`icacls … /grant`), as the steps do when
// running with administrator rights. Logs `success_line` on exit status 0 and, when
// `warn_on_status` is set, "icacls warning: …" on any other; a command that cannot run or
// times out is one warning line. Never throws, except when the run is cancelled.
void grant_windows_folder_access(InstallContext& context, const QString& folder,
                                 const QString& success_line, bool warn_on_status);
