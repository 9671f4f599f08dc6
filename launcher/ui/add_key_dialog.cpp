/*
 * Builds a modeless-or-modal-agnostic form for a key the user brings and, on confirmation, hands
 * it to the key manager. The constructor lays out the entries and connects three signals; the show
 * button and the Limited choice only change how the form looks, while add_key reads the entries,
 * checks them and saves. Prompts, key manager and log are all reached through the KeyListView
 * reference, so the view must outlive the dialog. A failed check returns early and leaves the form
 * open with what was typed; just a stored key closes it.
 */
#include "launcher/ui/add_key_dialog.h"

#include "launcher/text_rules.h"
#include "launcher/ui/widget_parts.h"

#include "core/user_prompts.h"
#include "launcher/keys/key_input_rules.h"
#include "launcher/keys/key_manager.h"
#include "launcher/ui/key_list_view.h"

#include <QFontMetrics>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QVBoxLayout>

AddKeyDialog::AddKeyDialog(KeyListView& view, QWidget* parent)
    : QDialog(parent), view_(view)
{
    setObjectName(QStringLiteral("add_key_dialog"));
    setWindowTitle(QStringLiteral("Add Custom API Key"));
    resize(500, 450);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(20, 20, 20, 20);

    layout->addWidget(new QLabel(QStringLiteral("Key Name:"), this));
    name_entry_ = sized_entry("name_entry", 50, this, false);
    name_entry_->setText(QStringLiteral("Custom Key"));
    layout->addWidget(name_entry_);
    layout->addSpacing(10);

    layout->addWidget(new QLabel(QStringLiteral("API Key:"), this));
    auto* key_row = new QHBoxLayout();
    key_entry_ = sized_entry("key_entry", 40, this, true);
    // 42 is the character code of '*', so a masked key reads as asterisks instead of the style's
    // default bullet.
    key_entry_->setStyleSheet(QStringLiteral("lineedit-password-character: 42;"));
    show_button_ = named_button(QString(), "show_button", this);
    // The button has no text yet, so its width is reserved from its font: room for eight digits,
    // whatever caption it carries later.
    show_button_->setMinimumWidth(QFontMetrics(show_button_->font()).horizontalAdvance(u'0') * 8);
    show_masked_text(key_entry_, show_button_, key_shown_);
    key_row->addWidget(key_entry_, 1);
    key_row->addWidget(show_button_);
    layout->addLayout(key_row);
    layout->addSpacing(10);

    auto* options = new QGroupBox(QStringLiteral("Key Options"), this);
    auto* options_layout = new QVBoxLayout(options);
    options_layout->setContentsMargins(10, 10, 10, 10);
    limited_radio_ = new QRadioButton(QStringLiteral("🔒 Limited (with credit limit)"), options);
    limited_radio_->setObjectName(QStringLiteral("limited_radio"));
    // Checked before the toggled signal is connected, so update_limited_fields does not run here.
    // It need not: the credit and date entries start enabled, which is the state for Limited.
    limited_radio_->setChecked(true);
    auto* unlimited_radio = new QRadioButton(QStringLiteral("🔓 Unlimited (no limits)"), options);
    unlimited_radio->setObjectName(QStringLiteral("unlimited_radio"));
    options_layout->addWidget(limited_radio_);
    options_layout->addWidget(unlimited_radio);
    auto* credits_row = new QHBoxLayout();
    credits_entry_ = sized_entry("credits_entry", 10, options, false);
    credits_entry_->setText(QStringLiteral("50"));
    auto* credits_label = new QLabel(QStringLiteral("Total Credits:"), options);
    credits_label->setObjectName(QStringLiteral("credits_label"));
    credits_row->addWidget(credits_label);
    credits_row->addWidget(credits_entry_);
    credits_row->addStretch(1);
    options_layout->addLayout(credits_row);
    auto* date_row = new QHBoxLayout();
    expiration_entry_ = sized_entry("expiration_entry", 15, options, false);
    auto* expiration_label = new QLabel(QStringLiteral("Expiration Date (optional):"), options);
    expiration_label->setObjectName(QStringLiteral("expiration_label"));
    date_row->addWidget(expiration_label);
    date_row->addWidget(expiration_entry_);
    date_row->addWidget(grey_label(QStringLiteral("YYYY-MM-DD"), 8, options));
    date_row->addStretch(1);
    options_layout->addLayout(date_row);
    layout->addWidget(options);
    layout->addSpacing(20);

    QPushButton* add = add_cancel_and_confirm(layout, this, QStringLiteral("Add Key"), "add_button");
    layout->addStretch(1);

    connect(show_button_, &QPushButton::clicked, this, &AddKeyDialog::toggle_key_visibility);
    // The two radio buttons share a parent and so exclude each other. Choosing Unlimited unchecks
    // this one, so its toggled signal alone reports a change in either direction.
    connect(limited_radio_, &QRadioButton::toggled, this, &AddKeyDialog::update_limited_fields);
    connect(add, &QPushButton::clicked, this, &AddKeyDialog::add_key);
    // The name already holds a default, so typing or pasting can start at the one entry that must
    // be filled.
    key_entry_->setFocus();
}

void AddKeyDialog::toggle_key_visibility()
{
    key_shown_ = !key_shown_;
    show_masked_text(key_entry_, show_button_, key_shown_);
}

// The entries are disabled, not cleared: switching to Unlimited and back brings the typed credits
// and date up again.
void AddKeyDialog::update_limited_fields()
{
    const bool limited = limited_radio_->isChecked();
    credits_entry_->setEnabled(limited);
    expiration_entry_->setEnabled(limited);
}

void AddKeyDialog::add_key()
{
    UserPrompts& prompts = view_.prompts();
    KeyManager& keys = view_.keys();
    // Trimmed before every later use, so the emptiness test, the duplicate test and the stored
    // value all see the same text. A key pasted with a trailing newline or space is therefore
    // compared and saved without it.
    const QString key = key_entry_->text().trimmed();
    const QString name = name_entry_->text().trimmed();
    if (name.isEmpty()) {
        prompts.show_error(QStringLiteral("Error"), QStringLiteral("Please enter a key name"));
        return;
    }
    if (key.isEmpty()) {
        prompts.show_error(QStringLiteral("Error"), QStringLiteral("Please enter a valid API key"));
        return;
    }
    if (keys.api_key_exists(key)) {
        prompts.show_warning(QStringLiteral("Duplicate"), QStringLiteral("This API key already exists"));
        return;
    }
    const bool limited = limited_radio_->isChecked();
    // These values stand for an unlimited key. With Unlimited chosen, a leftover "50" in the
    // disabled credits entry is not read, and 0 credits with no expiration are saved.
    qint64 credits = 0;
    std::optional<QString> expiration;
    if (limited) {
        const std::optional<qint64> typed = parse_credits(credits_entry_->text(), default_total_credits);
        if (!typed) {
            prompts.show_error(QStringLiteral("Error"), QStringLiteral("Credits must be valid numbers"));
            return;
        }
        credits = *typed;
        // A limited key always carries an expiration text, even a blank one: an empty entry gives
        // an optional holding an empty string, which differs from the unset optional of an
        // unlimited key. expiration_problem sees that empty string too.
        expiration = expiration_entry_->text().trimmed();
        if (const std::optional<QString> problem = expiration_problem(*expiration)) {
            prompts.show_error(QStringLiteral("Error"), *problem);
            return;
        }
    }
    // Saving comes after all checks, so a refused form has changed nothing. If the save itself
    // fails, neither the refresh nor the success log runs.
    if (!keys.save_api_key_advanced(key, name, limited, credits, expiration)) {
        prompts.show_error(QStringLiteral("Error"), QStringLiteral("Could not save API key to database"));
        return;
    }
    // The refresh reads the new row back, which also puts the key into the in-memory list.
    keys.refresh_rows();
    // The log gets just what key_log_prefix returns for the key, followed by dots, not the key as
    // typed.
    view_.log(QStringLiteral("Custom API key '") + name + QStringLiteral("' added: ") + key_log_prefix(key)
                      + QStringLiteral("... (") + (limited ? QStringLiteral("Limited") : QStringLiteral("Unlimited"))
                      + u')',
                  LogLevel::Success);
    close();
}
