/*
 * Asks for the name, type, credits and date of a new key, then has the key manager generate and
 * store it. The type choice decides which fields are enabled and which values are read at all.
 * Input is checked first, and a key is generated only once it has passed. After a successful save
 * the manager reloads its keys, the list view opens a separate dialog with the new key, and this
 * form closes.
 */
#include "launcher/ui/generate_key_dialog.h"
#include "launcher/ui/widget_parts.h"

#include "launcher/keys/key_input_rules.h"
#include "core/user_prompts.h"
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

namespace {

// The object name lets the label be found or styled by name; it is read as Latin-1, so plain ASCII
// names are expected.
QLabel* label(const QString& text, const char* name, QWidget* parent)
{
    auto* l = new QLabel(text, parent);
    l->setObjectName(QString::fromLatin1(name));
    return l;
}

}  // namespace

GenerateKeyDialog::GenerateKeyDialog(KeyListView& view, QWidget* parent)
    : QDialog(parent), view_(view)
{
    setObjectName(QStringLiteral("generate_key_dialog"));
    setWindowTitle(QStringLiteral("Generate API Key"));
    resize(500, 400);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(20, 20, 20, 20);

    layout->addWidget(new QLabel(QStringLiteral("Key Name:"), this));
    name_entry_ = sized_entry("name_entry", 40, this, true);
    // Suggests a name from the number of keys: with three stored, the field opens as "API Key 4".
    // The user can overwrite it.
    name_entry_->setText(QStringLiteral("API Key %1").arg(view_.keys().api_keys_list().size() + 1));
    layout->addWidget(name_entry_);
    layout->addSpacing(10);

    layout->addWidget(new QLabel(QStringLiteral("Key Type:"), this));
    limited_radio_ = new QRadioButton(QStringLiteral("🔒 Limited (with credit limit)"), this);
    limited_radio_->setObjectName(QStringLiteral("limited_radio"));
    // Limited is the starting choice and widgets start enabled, so the fields already match it and
    // update_limited_fields need not run here.
    limited_radio_->setChecked(true);
    auto* unlimited_radio = new QRadioButton(QStringLiteral("🔓 Unlimited (no limits)"), this);
    unlimited_radio->setObjectName(QStringLiteral("unlimited_radio"));
    layout->addWidget(limited_radio_);
    layout->addWidget(unlimited_radio);
    layout->addSpacing(10);

    auto* options = new QGroupBox(QStringLiteral("Limited Key Options"), this);
    auto* options_layout = new QVBoxLayout(options);
    options_layout->setContentsMargins(10, 10, 10, 10);
    credits_label_ = label(QStringLiteral("Total Credits:"), "credits_label", options);
    credits_entry_ = sized_entry("credits_entry", 10, options, false);
    credits_entry_->setText(QStringLiteral("50"));
    options_layout->addWidget(credits_label_);
    options_layout->addWidget(credits_entry_);
    expiration_label_ = label(QStringLiteral("Expiration Date (optional):"), "expiration_label", options);
    options_layout->addWidget(expiration_label_);
    auto* date_row = new QHBoxLayout();
    expiration_entry_ = sized_entry("expiration_entry", 20, options, false);
    auto* hint = new QLabel(QStringLiteral("Format: YYYY-MM-DD"), options);
    hint->setFont(QFont(QStringLiteral("Arial"), 8));
    date_row->addWidget(expiration_entry_);
    date_row->addWidget(hint);
    date_row->addStretch(1);
    options_layout->addLayout(date_row);
    layout->addWidget(options);
    layout->addSpacing(20);

    QPushButton* generate = add_cancel_and_confirm(layout, this, QStringLiteral("Generate Key"), "generate_button");
    // Coming after the buttons, the stretch gathers spare height at the bottom and keeps the form
    // together at the top.
    layout->addStretch(1);

    // Choosing Unlimited unchecks this button as well, so its signal alone covers both directions.
    connect(limited_radio_, &QRadioButton::toggled, this, &GenerateKeyDialog::update_limited_fields);
    connect(generate, &QPushButton::clicked, this, &GenerateKeyDialog::create_key);
    name_entry_->setFocus();
}

// Labels are greyed out together with their entries, while the typed text is kept. The list's type
// is spelled out because QLabel and QLineEdit pointers would not deduce to one common type.
void GenerateKeyDialog::update_limited_fields()
{
    const bool limited = limited_radio_->isChecked();
    for (QWidget* w : std::initializer_list<QWidget*>{credits_label_, credits_entry_, expiration_label_,
                                                       expiration_entry_})
        w->setEnabled(limited);
}

// Each failed check shows its message and returns with the form still open. Nothing is generated
// or stored before all checks have passed.
void GenerateKeyDialog::create_key()
{
    const QString name = name_entry_->text().trimmed();
    if (name.isEmpty()) {
        view_.prompts().show_error(QStringLiteral("Error"), QStringLiteral("Please enter a key name"));
        return;
    }
    const bool limited = limited_radio_->isChecked();
    // For an unlimited key these values go to the manager as they are, whatever the disabled
    // fields contain: 0 credits and no expiration.
    qint64 credits = 0;
    std::optional<QString> expiration;
    if (limited) {
        const std::optional<qint64> typed = parse_credits(credits_entry_->text(), default_total_credits);
        if (!typed) {
            view_.prompts().show_error(QStringLiteral("Error"), QStringLiteral("Credits must be valid numbers"));
            return;
        }
        credits = *typed;
        // A limited key with the date left blank passes an empty text, not a missing value, so the
        // manager sees something different from the unlimited case.
        expiration = expiration_entry_->text().trimmed();
        if (const std::optional<QString> problem = expiration_problem(*expiration)) {
            view_.prompts().show_error(QStringLiteral("Error"), *problem);
            return;
        }
    }
    KeyManager& keys = view_.keys();
    // The key lives only in this call, so another try after a failed save generates a new one.
    const QString key = keys.generate_unique_api_key(32);
    if (!keys.save_api_key_advanced(key, name, limited, credits, expiration))
        return;  // the failure is logged; the values stay for another try
    keys.load_api_keys();
    // Returns at once. The new dialog is a child of the view's dialog parent, not of this form, so
    // it stays open when this form closes below.
    view_.show_api_key_dialog(key, QStringLiteral("Generated: ") + name);
    // Logs the name and type but leaves the key out.
    view_.log(QStringLiteral("API key '") + name + QStringLiteral("' created: ")
                      + (limited ? QStringLiteral("Limited") : QStringLiteral("Unlimited")),
                  LogLevel::Success);
    close();
}
