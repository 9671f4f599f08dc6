#pragma once

#include "core/log_line.h"
#include "launcher/ui/config_tab.h"

#include <QString>

class UserPrompts;

// The configuration tab's "Start-up" check boxes: the login entry of this system (made or
// removed at once) and the server's start with the launcher, both kept in the ini file `file`.
void wire_startup_options(const ConfigTab& tab, const QString& file, const LogSink& log, UserPrompts& prompts);
