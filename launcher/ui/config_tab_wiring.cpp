#include "launcher/ui/config_tab_wiring.h"

#include "gui/bindings.h"
#include "launcher/keys/key_manager.h"
#include "launcher/onboarding/onboarding.h"
#include "launcher/settings/launcher_settings.h"

#include <QPushButton>

void wire_config_tab(const ConfigTab& tab, LauncherSettings& s, KeyManager& keys, Onboarding& onboarding)
{
    keys.set_list_box(tab.api_keys_listbox);
    onboarding.set_verify_button(tab.hf_verify_button);
    QObject::connect(tab.hf_verify_button, &QPushButton::clicked, &onboarding, &Onboarding::verify_hf_token_config);

    bind(s.hf_token_var(), tab.hf_token_entry);
    bind(s.model_path(), tab.model_path_entry);
    bind(s.audio_model(), tab.audio_model_combo);
    bind(s.host(), tab.host_entry);
    bind(s.port(), tab.port_entry);
    bind(s.environment(), tab.environment_combo);

    QObject::connect(tab.generate_key_button, &QPushButton::clicked, &keys, &KeyManager::generate_api_key_with_options);
    QObject::connect(tab.add_key_button, &QPushButton::clicked, &keys, &KeyManager::add_custom_api_key);
    QObject::connect(tab.edit_key_button, &QPushButton::clicked, &keys, &KeyManager::edit_api_key);
    QObject::connect(tab.remove_keys_button, &QPushButton::clicked, &keys, &KeyManager::remove_api_keys);
    QObject::connect(tab.copy_key_button, &QPushButton::clicked, &keys, &KeyManager::copy_api_key);
    QObject::connect(tab.browse_button, &QPushButton::clicked, &s, &LauncherSettings::browse_model_path);
    QObject::connect(tab.save_button, &QPushButton::clicked, &s, &LauncherSettings::manual_save_config);
    QObject::connect(tab.reload_button, &QPushButton::clicked, &s, &LauncherSettings::reload_config);
    QObject::connect(tab.clear_button, &QPushButton::clicked, &s, &LauncherSettings::clear_all_data);
    QObject::connect(tab.reset_button, &QPushButton::clicked, &s, &LauncherSettings::reset_to_defaults);
    // The token has its own, slower save besides the settings auto-save.
    QObject::connect(&s.hf_token_var(), &ObservableText::written, &s, &LauncherSettings::schedule_token_save);
}
