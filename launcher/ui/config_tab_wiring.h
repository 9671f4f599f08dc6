#pragma once

#include "launcher/ui/config_tab.h"

class KeyListView;
class LauncherSettings;
class Onboarding;
class UserPrompts;

// Binds the configuration tab's entries to the setting variables and forwards its buttons to
// the parts that act on them. The token's show/hide button stays with the window, the
// maintenance buttons go to the settings' dialogs (wire_settings_commands).
void wire_config_tab(const ConfigTab& tab, LauncherSettings& settings, KeyListView& keys,
                     Onboarding& onboarding, UserPrompts& prompts);
