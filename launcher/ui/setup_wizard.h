#pragma once

#include "launcher/onboarding/wizard_rules.h"

#include <QDialog>

class QComboBox;
class QLineEdit;
class QPushButton;
class Onboarding;
class UserPrompts;

// The first-launch dialog: model, Hugging Face token, a first API key and the server settings,
// stored together by "💾 Save Configuration".
class SetupWizard : public QDialog {
    Q_OBJECT
public:
    SetupWizard(Onboarding& onboarding, UserPrompts& prompts, QWidget* parent);

    WizardValues values() const;

    void browse_wizard_model();
    void update_token_display();
    void verify_hf_token();
    void update_api_display();
    void generate_wizard_key();
    void validate_and_save();
    void skip_setup();

signals:
    // The wizard's own token check has shown its outcome.
    void verify_finished(bool confirmed);

protected:
    void closeEvent(QCloseEvent* event) override;
    void reject() override;

private:
    void store(const WizardValues& v);

    Onboarding& onboarding_;
    UserPrompts& prompts_;
    bool show_token_ = false;
    bool show_key_ = false;
    QLineEdit* model_entry_ = nullptr;
    QLineEdit* token_entry_ = nullptr;
    QPushButton* token_toggle_ = nullptr;
    QPushButton* verify_button_ = nullptr;
    QLineEdit* key_name_entry_ = nullptr;
    QLineEdit* key_entry_ = nullptr;
    QPushButton* key_toggle_ = nullptr;
    QLineEdit* host_entry_ = nullptr;
    QLineEdit* port_entry_ = nullptr;
    QComboBox* environment_combo_ = nullptr;
    QComboBox* audio_combo_ = nullptr;
};

// Builds and shows the wizard and returns at once; the wizard then lives on its own.
void show_setup_wizard(Onboarding& onboarding, UserPrompts& prompts, QWidget* parent);
