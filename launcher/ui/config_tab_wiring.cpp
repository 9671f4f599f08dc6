/*
 * Connects the finished configuration page to the objects that do its work. Setting variables are
 * bound to their entries, key buttons go to the key list, and the token check runs through the
 * onboarding object, whose signals come back to the Verify button and the prompts. It has to run
 * after build_config_tab, as it uses the tab's pointers without a null test. The connections add
 * up, so a second call for the same tab would make each click act twice.
 */
#include "launcher/ui/config_tab_wiring.h"

#include "gui/bindings.h"
#include "launcher/onboarding/onboarding.h"
#include "launcher/settings/launcher_settings.h"
#include "launcher/settings/setting_table.h"
#include "launcher/ui/hf_outcome_box.h"
#include "launcher/ui/key_list_view.h"
#include "launcher/ui/readable_colour.h"

#include <QApplication>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>

void wire_config_tab(const ConfigTab& tab, LauncherSettings& s, KeyListView& keys, Onboarding& onboarding,
                     UserPrompts& prompts)
{
    keys.set_list_box(tab.api_keys_listbox);
    QObject::connect(tab.hf_verify_button, &QPushButton::clicked, &onboarding, &Onboarding::verify_hf_token_config);
    // One check at a time; the window keeps painting while it runs.
    QObject::connect(&onboarding, &Onboarding::hf_check_started, tab.hf_verify_button,
                     [button = tab.hf_verify_button] { button->setEnabled(false); });
    // The lambda keeps a reference to the prompts and lives as long as the onboarding object, so
    // the prompts must outlive it.
    QObject::connect(&onboarding, &Onboarding::hf_outcome, &onboarding,
                     [&prompts](const HfCheckOutcome& outcome) { show_hf_outcome(prompts, outcome); });
    // The counterpart of hf_check_started: the button comes back on this signal, not on the
    // outcome, so every started check has to end with it or Verify stays disabled.
    QObject::connect(&onboarding, &Onboarding::hf_check_finished, tab.hf_verify_button,
                     [button = tab.hf_verify_button] { button->setEnabled(true); });

    bind(s.hf_token_var(), tab.hf_token_entry);
    bind(s.model_path(), tab.model_path_entry);
    bind(s.audio_model(), tab.audio_model_combo);
    bind(s.host(), tab.host_entry);
    bind(s.port(), tab.port_entry);
    bind(s.environment(), tab.environment_combo);

    QObject::connect(tab.generate_key_button, &QPushButton::clicked, &keys, &KeyListView::generate_api_key_with_options);
    QObject::connect(tab.add_key_button, &QPushButton::clicked, &keys, &KeyListView::add_custom_api_key);
    QObject::connect(tab.edit_key_button, &QPushButton::clicked, &keys, &KeyListView::edit_api_key);
    QObject::connect(tab.remove_keys_button, &QPushButton::clicked, &keys, &KeyListView::remove_api_keys);
    QObject::connect(tab.copy_key_button, &QPushButton::clicked, &keys, &KeyListView::copy_api_key);
    // A wrong port is marked where it is typed; the settings refuse to save it meanwhile.
    const auto mark_port = [entry = tab.port_entry, label = tab.port_problem_label](const QString& text) {
        // One optional drives everything below. With a problem, its text fills label, tooltip and
        // accessible description; without one, all three are emptied and the label is hidden, so
        // no old message survives a corrected port.
        const std::optional<QString> problem = setting_row(SettingId::Port).problem(text);
        label->setText(problem.value_or(QString()));
        label->setVisible(problem.has_value());
        entry->setProperty("invalid", problem.has_value());
        entry->setToolTip(problem.value_or(QString()));
        entry->setAccessibleDescription(problem.value_or(QString()));
        QPalette palette = entry->palette();
        // The red is adapted to the entry's own background. Once the port is right, the colour is
        // taken from the application's palette, because the entry's palette may still hold the red
        // of the last call.
        palette.setColor(QPalette::Text, problem ? readable_shade(Qt::red, palette.color(QPalette::Base))
                                                 : QApplication::palette(entry).color(QPalette::Text));
        entry->setPalette(palette);
    };
    QObject::connect(&s.port(), &ObservableText::written, tab.port_entry, mark_port);
    // The connection reports only later writes, so the value already present is judged once here;
    // a wrong stored port is marked from the start.
    mark_port(s.port().get());
    // The token has its own, slower save besides the settings auto-save.
    QObject::connect(&s.hf_token_var(), &ObservableText::written, &s, &LauncherSettings::schedule_token_save);
}
