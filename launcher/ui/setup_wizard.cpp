/*
 * Builds and runs the first-time setup dialog. The constructor lays out four steps in a scroll
 * area with the Skip and Save buttons fixed below it, then fills in a first API key. Saving takes
 * one snapshot of the fields, checks it, and hands it to Onboarding; the dialog is accepted only
 * when that reports everything saved. Skip, Escape and the window's close button all lead to the
 * same question. The token check answers later through a callback, which has to allow for the
 * wizard being gone by then.
 */
#include "launcher/ui/setup_wizard.h"
#include "launcher/ui/widget_parts.h"

#include "core/errors.h"
#include "core/hf_endpoint.h"
#include "core/random_key.h"
#include "core/user_prompts.h"
#include "core/os.h"
#include "launcher/onboarding/installed_model.h"
#include "launcher/onboarding/onboarding.h"
#include "launcher/settings/setting_table.h"
#include "launcher/server/installation_dir.h"
#include "launcher/ui/window_placement.h"
#include "launcher/ui/hf_outcome_box.h"
#include "launcher/ui/readable_colour.h"

#include <QCloseEvent>
#include <QComboBox>
#include <QDir>
#include <QFileInfo>
#include <QFontMetrics>
#include <QGroupBox>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPointer>
#include <QPushButton>
#include <QScreen>
#include <QScrollArea>
#include <QVBoxLayout>

namespace {

// Makes a named line edit wide enough for `chars` digits: at 7 pixels a digit, 50 characters give
// a minimum of 350 pixels. A masked field gets its fixed-width font first, because the width is
// measured with the font the field ends up with.
QLineEdit* entry(const char* name, int chars, QWidget* parent, bool masked = false)
{
    auto* e = new QLineEdit(parent);
    e->setObjectName(QString::fromLatin1(name));
    if (masked) {
        QFont mono(QStringLiteral("Consolas"), 10);
        mono.setStyleHint(QFont::Monospace);
        e->setFont(mono);
        // The code is that of the asterisk, which the style then draws for each hidden character.
        e->setStyleSheet(QStringLiteral("lineedit-password-character: 42;"));
        e->setEchoMode(QLineEdit::Password);
    }
    e->setMinimumWidth(QFontMetrics(e->font()).horizontalAdvance(u'0') * chars);
    return e;
}

// The installation the launcher runs from (its working folder by now), then the folders an
// installation goes to by default.
QStringList installation_folders()
{
    // The working folder stays first and a candidate equal to a folder already listed is skipped,
    // so no folder is searched twice under the same spelling.
    const QString current = QDir::currentPath();
    QStringList folders{current};
    for (const QString& folder : installation_candidates(current_os(), QDir::homePath(), current,
                                                         QProcessEnvironment::systemEnvironment()))
        if (!folders.contains(folder))
            folders << folder;
    return folders;
}

}  // namespace

SetupWizard::SetupWizard(Onboarding& onboarding, UserPrompts& prompts, QWidget* parent)
    : QDialog(parent), onboarding_(onboarding), prompts_(prompts)
{
    setObjectName(QStringLiteral("setup_wizard"));
    setWindowTitle(QStringLiteral("Velmora - First Time Setup"));
    // Input to the launcher's other windows is blocked while the wizard is open, although show()
    // returns at once and no nested event loop runs.
    setWindowModality(Qt::ApplicationModal);
    // Its own size where the screen has room, less on a small or scaled screen: the steps
    // then scroll, and the buttons below them stay in view.
    place_window(this, QSize(650, 900));
    // Read once for the texts below, so both addresses in step 2 start with the same endpoint.
    const QString base = hf_endpoint();

    auto* outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 30);
    outer->setSpacing(0);
    auto* scroll = new QScrollArea(this);
    scroll->setObjectName(QStringLiteral("wizard_steps_scroll"));
    scroll->setFrameShape(QFrame::NoFrame);
    // The content follows the width of the scroll area. With the horizontal bar switched off, this
    // is what keeps the fields within view on a narrow window.
    scroll->setWidgetResizable(true);
    scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    outer->addWidget(scroll, 1);
    // Created without a parent: the scroll area takes ownership when setWidget() is called at the
    // end of the steps.
    auto* content = new QWidget();
    auto* layout = new QVBoxLayout(content);
    layout->setContentsMargins(30, 30, 30, 0);
    layout->setSpacing(0);

    auto* welcome = new QLabel(QStringLiteral("🎵 Welcome to Velmora!"), content);
    welcome->setFont(QFont(QStringLiteral("Arial"), 18, QFont::Bold));
    layout->addWidget(welcome);
    layout->addSpacing(10);
    auto* intro = new QLabel(QStringLiteral("Let's set up your AI music generation system"), content);
    intro->setFont(QFont(QStringLiteral("Arial"), 12));
    layout->addWidget(intro);
    layout->addSpacing(30);

    QGroupBox* model = titled_frame(QStringLiteral("Step 1: Select Your AI Model"), 15, content);
    // Labels, defaults and choices come from the setting table, so a change to a row there shows
    // up in the wizard without an edit here.
    model->layout()->addWidget(new QLabel(setting_row(SettingId::ModelPath).wizard_label, model));
    auto* model_row = new QHBoxLayout();
    model_entry_ = entry("wizard_model_entry", 50, model);
    QPushButton* browse = named_button(QStringLiteral("Browse"), "wizard_browse_button", model);
    model_row->addWidget(model_entry_, 1);
    model_row->addWidget(browse);
    // QLayout has no addLayout(), hence the cast. It requires titled_frame() to give its box a
    // QVBoxLayout, and the same holds for the other steps below.
    static_cast<QVBoxLayout*>(model->layout())->addLayout(model_row);
    // An installation that is already there proposes its model.
    if (const std::optional<InstalledModel> installed = find_installed_model(installation_folders())) {
        // Shown with the platform's separators, so C:/models/a.gguf reads C:\models\a.gguf on
        // Windows. When no installation is found, the field stays empty for the user to fill.
        model_entry_->setText(QDir::toNativeSeparators(installed->model_path));
        QLabel* found = grey_label(QStringLiteral("Found in the installation at ")
                                       + QDir::toNativeSeparators(installed->folder),
                                   9, model);
        found->setObjectName(QStringLiteral("wizard_installation_label"));
        // Selectable text lets the user copy the folder.
        found->setTextInteractionFlags(Qt::TextSelectableByMouse);
        model->layout()->addWidget(found);
    }
    layout->addWidget(model);
    layout->addSpacing(15);

    QGroupBox* hf = titled_frame(QStringLiteral("Step 2: Hugging Face Access Token"), 15, content);
    auto* required = new QLabel(QStringLiteral("⚠️ Required for Stable Audio model download"), hf);
    required->setFont(QFont(QStringLiteral("Arial"), 10, QFont::Bold));
    // Goes through the colour keeper and not a fixed palette entry, so the red stays readable when
    // the theme changes while the wizard is open.
    set_named_text_colour(required, Qt::red);
    hf->layout()->addWidget(required);
    auto* steps = new QLabel(QStringLiteral("1. Go to ") + base + QStringLiteral("/stabilityai/stable-audio-open-1.0\n"
                                                                                "        2. Click \"Request access to this model\" \n"
                                                                                "        3. Wait for approval (usually instant)\n"
                                                                                "        4. Generate a token at ")
                                 + base + QStringLiteral("/settings/tokens"),
                             hf);
    steps->setObjectName(QStringLiteral("wizard_hf_steps"));
    steps->setFont(QFont(QStringLiteral("Arial"), 9));
    // Lets the user copy the two addresses, which are plain text and not links.
    steps->setTextInteractionFlags(Qt::TextSelectableByMouse);
    hf->layout()->addWidget(steps);
    auto* token_row = new QHBoxLayout();
    token_row->addWidget(new QLabel(setting_row(SettingId::HfToken).wizard_label, hf));
    // Starts masked, in line with show_token_; the button beside it switches both together.
    token_entry_ = entry("wizard_token_entry", 35, hf, true);
    token_toggle_ = named_button(QStringLiteral("👁 Show"), "wizard_token_toggle", hf);
    verify_button_ = named_button(QStringLiteral("🔍 Verify"), "wizard_verify_button", hf);
    token_row->addWidget(token_entry_, 1);
    token_row->addWidget(token_toggle_);
    token_row->addWidget(verify_button_);
    static_cast<QVBoxLayout*>(hf->layout())->addLayout(token_row);
    layout->addWidget(hf);
    layout->addSpacing(20);

    QGroupBox* key = titled_frame(QStringLiteral("Step 3: Create Your First API Key"), 15, content);
    key->layout()->addWidget(new QLabel(QStringLiteral("Generate a secure API key for authentication:"), key));
    auto* name_row = new QHBoxLayout();
    name_row->addWidget(new QLabel(QStringLiteral("Key Name:"), key));
    key_name_entry_ = entry("wizard_key_name_entry", 25, key);
    // A ready name means the step can be left untouched, since the key itself is also filled in
    // before the wizard appears.
    key_name_entry_->setText(QStringLiteral("Main API Key"));
    name_row->addWidget(key_name_entry_);
    name_row->addStretch(1);
    static_cast<QVBoxLayout*>(key->layout())->addLayout(name_row);
    auto* key_row = new QHBoxLayout();
    key_entry_ = entry("wizard_key_entry", 35, key, true);
    key_toggle_ = named_button(QStringLiteral("👁 Show"), "wizard_key_toggle", key);
    QPushButton* generate = named_button(QStringLiteral("🔑 Generate"), "wizard_generate_button", key);
    key_row->addWidget(key_entry_, 1);
    key_row->addWidget(key_toggle_);
    key_row->addWidget(generate);
    static_cast<QVBoxLayout*>(key->layout())->addLayout(key_row);
    layout->addWidget(key);
    layout->addSpacing(20);

    QGroupBox* server = titled_frame(QStringLiteral("Step 4: Server Configuration"), 15, content);
    auto* server_row = new QHBoxLayout();
    const SettingRow& host = setting_row(SettingId::Host);
    server_row->addWidget(new QLabel(host.wizard_label, server));
    host_entry_ = entry("wizard_host_entry", 15, server);
    // Host and port start at the table's defaults and stay plain text; they are checked with
    // everything else on saving.
    host_entry_->setText(host.default_value);
    server_row->addWidget(host_entry_);
    const SettingRow& port = setting_row(SettingId::Port);
    server_row->addWidget(new QLabel(port.wizard_label, server));
    port_entry_ = entry("wizard_port_entry", 8, server);
    port_entry_->setText(port.default_value);
    server_row->addWidget(port_entry_);
    const SettingRow& environment = setting_row(SettingId::Environment);
    server_row->addWidget(new QLabel(environment.wizard_label, server));
    environment_combo_ = new QComboBox(server);
    environment_combo_->setObjectName(QStringLiteral("wizard_environment_combo"));
    // Filling an empty combo box selects its first entry. No other default is set here, so the
    // first choice in the table is what gets saved if the user changes nothing; the audio model
    // below works the same way.
    environment_combo_->addItems(environment.choices);
    server_row->addWidget(environment_combo_);
    server_row->addStretch(1);
    static_cast<QVBoxLayout*>(server->layout())->addLayout(server_row);
    auto* audio_row = new QHBoxLayout();
    const SettingRow& audio_model = setting_row(SettingId::AudioModel);
    audio_row->addWidget(new QLabel(audio_model.wizard_label, server));
    audio_combo_ = new QComboBox(server);
    audio_combo_->setObjectName(QStringLiteral("wizard_audio_combo"));
    audio_combo_->addItems(audio_model.choices);
    audio_row->addWidget(audio_combo_, 1);
    static_cast<QVBoxLayout*>(server->layout())->addLayout(audio_row);
    layout->addWidget(server);
    layout->addSpacing(15);

    layout->addStretch(1);
    // Called after the content has its layout and widgets, as QScrollArea needs the layout in
    // place to size and show them.
    scroll->setWidget(content);

    // This row goes into the outer layout and not into the scrolled content, so it keeps its place
    // while the steps scroll.
    auto* buttons = new QHBoxLayout();
    buttons->setContentsMargins(30, 20, 30, 0);
    buttons->addStretch(1);
    QPushButton* skip = named_button(QStringLiteral("Skip"), "wizard_skip_button", this);
    QPushButton* save = named_button(QStringLiteral("💾 Save Configuration"), "wizard_save_button", this);
    buttons->addWidget(skip);
    buttons->addSpacing(10);
    buttons->addWidget(save);
    outer->addLayout(buttons);

    connect(browse, &QPushButton::clicked, this, &SetupWizard::browse_wizard_model);
    connect(token_toggle_, &QPushButton::clicked, this, &SetupWizard::update_token_display);
    connect(verify_button_, &QPushButton::clicked, this, &SetupWizard::verify_hf_token);
    connect(key_toggle_, &QPushButton::clicked, this, &SetupWizard::update_api_display);
    connect(generate, &QPushButton::clicked, this, &SetupWizard::generate_wizard_key);
    connect(save, &QPushButton::clicked, this, &SetupWizard::validate_and_save);
    connect(skip, &QPushButton::clicked, this, &SetupWizard::skip_setup);

    // Needs key_entry_ to exist, so it runs after the steps are built. The user can save this key
    // as it is or generate another.
    generate_wizard_key();
    setFocus();
}

WizardValues SetupWizard::values() const
{
    // Starting from the defaults gives a value to every setting the wizard has no field for. The
    // fields then overwrite their own entries with the text exactly as typed, without trimming.
    WizardValues v{SettingValues::defaults(), key_name_entry_->text(), key_entry_->text()};
    v.settings[SettingId::ModelPath] = model_entry_->text();
    v.settings[SettingId::HfToken] = token_entry_->text();
    v.settings[SettingId::Host] = host_entry_->text();
    v.settings[SettingId::Port] = port_entry_->text();
    v.settings[SettingId::Environment] = environment_combo_->currentText();
    v.settings[SettingId::AudioModel] = audio_combo_->currentText();
    return v;
}

void SetupWizard::browse_wizard_model()
{
    FileDialogRequest request;
    request.title = QStringLiteral("Select LLM Model File");
    request.filters = {{QStringLiteral("GGUF files"), QStringLiteral("*.gguf")},
                       {QStringLiteral("All files"), QStringLiteral("*.*")}};
    // Starts in the working folder whatever the field holds. Cancelling returns an empty string
    // and leaves the present text alone.
    request.initial_dir = QDir::currentPath();
    const QString chosen = prompts_.ask_open_file(request);
    if (!chosen.isEmpty())
        model_entry_->setText(chosen);
}

void SetupWizard::update_token_display()
{
    // The flag is flipped before the field and button are redrawn from it. The token and the key
    // have separate flags, so showing one leaves the other hidden.
    show_token_ = !show_token_;
    show_masked_text(token_entry_, token_toggle_, show_token_);
}

void SetupWizard::update_api_display()
{
    show_key_ = !show_key_;
    show_masked_text(key_entry_, key_toggle_, show_key_);
}

void SetupWizard::generate_wizard_key()
{
    // Replaces whatever the field holds, including a key the user typed. The field stays masked or
    // visible as it was.
    key_entry_->setText(random_alphanumeric(32));
}

void SetupWizard::verify_hf_token()
{
    const QString token = token_entry_->text().trimmed();
    // A token that is empty or breaks the form rule is answered at once, without starting a check.
    // The button then stays enabled and verify_finished is not emitted.
    if (const std::optional<HfCheckOutcome> problem = hf_token_form_problem(token, hf_endpoint())) {
        show_hf_outcome(prompts_, *problem);
        return;
    }
    // Stays disabled until the answer arrives, so a second click cannot start another check
    // alongside the first.
    verify_button_->setEnabled(false);
    // The user can close the wizard during the check, and it is then deleted. The callback still
    // arrives, so it tests this guard before it touches any member through the captured this.
    const QPointer<SetupWizard> guard(this);
    onboarding_.start_hf_token_check(token, HfCheckVersion::Wizard, [this, guard](const HfCheckOutcome& outcome) {
        if (!guard)
            return;
        show_hf_outcome(prompts_, outcome);
        verify_button_->setEnabled(true);
        // Emitted last, when the box has been shown and the button works again, so a listener
        // finds the wizard ready for another check.
        emit verify_finished(outcome.confirmed);
    });
}

void SetupWizard::validate_and_save()
{
    // One snapshot is used for both the check and the saving, so what is stored is what was
    // checked.
    const WizardValues v = values();
    // The file test is passed in as a function, which keeps the disk access on this side of the
    // rules.
    const QStringList problems =
        wizard_problems(v, [](const QString& path) { return QFileInfo::exists(path); });
    if (!problems.isEmpty()) {
        // All problems are shown together, one per line, and nothing has been saved at this point.
        prompts_.show_error(QStringLiteral("Configuration Error"), problems.join(u'\n'));
        return;
    }
    // Saving takes any token long enough; one that breaks the token rule is saved as typed,
    // with a word that "🔍 Verify" will refuse it.
    if (!hf_token_has_form(v.settings[SettingId::HfToken].trimmed()))
        prompts_.show_warning(QStringLiteral("Token Format"),
                              hf_token_form_text(hf_endpoint())
                                  + QStringLiteral("\n\nThe token is saved as typed; check it with 🔍 Verify."));
    try {
        // The dialog is accepted as the last step of store(), so an exception leaves it open with
        // the fields intact for another try.
        store(v);
    } catch (const std::exception& e) {
        const QString error = message_of(e);
        prompts_.show_error(QStringLiteral("Error"), QStringLiteral("Failed to save configuration:\n") + error);
    }
}

void SetupWizard::store(const WizardValues& v)
{
    // Both failures return before the success box and accept(), so the wizard stays open and the
    // values can be saved again.
    switch (onboarding_.save_setup(v)) {
    case Onboarding::SetupSaved::KeyNotSaved:
        // Never claim a key that is not stored; the wizard stays open with it to retry or copy.
        prompts_.show_error(QStringLiteral("Error"),
                            QStringLiteral("❌ The API key could not be saved.\n\nIt is still in this window: "
                                           "click Save again, or copy it."));
        return;
    case Onboarding::SetupSaved::SettingsNotSaved:
        prompts_.show_error(QStringLiteral("Error"), QStringLiteral("Failed to save configuration"));
        return;
    case Onboarding::SetupSaved::Saved:
        break;
    }
    prompts_.show_info(QStringLiteral("Setup Complete"),
                       QStringLiteral("🎉 Configuration saved successfully!\n\n✅ Model configured\n"
                                      "✅ Hugging Face token saved\n✅ API key generated and saved\n"
                                      "✅ Server settings configured\n\nYou can now start the Velmora server!"));
    // Ends the dialog with an accepted result. With the delete-on-close attribute set by
    // show_setup_wizard(), this also frees the wizard.
    accept();
}

void SetupWizard::skip_setup()
{
    // On a yes it calls the base class's reject() by name. The override below leads back to this
    // method, so calling that would ask the question again without end.
    if (prompts_.ask_yes_no(QStringLiteral("Skip Setup"),
                            QStringLiteral("Are you sure you want to skip the setup?\n\n"
                                           "You'll need to configure everything manually.")))
        QDialog::reject();
}

// QDialog calls this for the Escape key, so that key asks the same question as the Skip button and
// does not drop the entries at once.
void SetupWizard::reject()
{
    skip_setup();
}

void SetupWizard::closeEvent(QCloseEvent* event)
{
    // Refused first, so the window stays open if the user answers no. On a yes, skip_setup()
    // closes the dialog itself and does not need this event.
    event->ignore();
    skip_setup();
}

// Returns as soon as the wizard is on screen, without waiting for a result. The onboarding and
// prompts objects are kept by reference and must outlive the wizard.
void show_setup_wizard(Onboarding& onboarding, UserPrompts& prompts, QWidget* parent)
{
    auto* wizard = new SetupWizard(onboarding, prompts, parent);
    // Nobody keeps the pointer, so the wizard has to delete itself when it closes, whether it was
    // saved or skipped.
    wizard->setAttribute(Qt::WA_DeleteOnClose);
    wizard->show();
    // Brings the wizard in front of the launcher's other windows and asks for the keyboard focus;
    // both come after show(), since a hidden window cannot be activated.
    wizard->raise();
    wizard->activateWindow();
}
