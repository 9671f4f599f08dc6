// The key dialogs: generate, add, edit and show-key.
#include "launcher/velmora_launcher.h"

void VelmoraLauncher::generate_api_key_with_options() {}
void VelmoraLauncher::add_custom_api_key() {}
void VelmoraLauncher::edit_api_key() {}
void VelmoraLauncher::show_api_key_dialog(const QString&, const QString&) {}
