/*
 * Builds the form for editing one stored key and writes the result back through the key manager.
 * The constructor fills the fields from the given row, wires the buttons and keeps a copy of the
 * row, from which saving builds the updated one. Prompts, log and key manager are all reached
 * through the list view, so that view has to outlive the dialog. The quick buttons change only the
 * text in the fields; storage is touched once, after the name, credit and date checks have passed.
 */
#include "launcher/ui/readable_colour.h"
#include "launcher/ui/edit_key_dialog.h"

#include "launcher/text_rules.h"
#include "launcher/ui/widget_parts.h"

#include "core/errors.h"
#include "launcher/keys/key_input_rules.h"
#include "launcher/keys/key_registry.h"
#include "core/user_prompts.h"
#include "launcher/keys/key_manager.h"
#include "launcher/ui/key_list_view.h"

#include <QCheckBox>
#include <QFontMetrics>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QScrollArea>
#include <QVBoxLayout>

#include <algorithm>

namespace {

// A label, then the entry, left-aligned.
QHBoxLayout* entry_row(const QString& text, QLineEdit* e, QWidget* parent)
{
    // The row has no parent here; the layout it is later added to takes it over. The label has to
    // stay item 0, because the constructor finds and widens it by that index.
    auto* row = new QHBoxLayout();
    row->addWidget(new QLabel(text, parent));
    row->addWidget(e);
    return row;
}

}  // namespace

// `line` only helps to build the name shown; saving goes by the row copy, so a list redrawn in the
// meantime does not redirect the change.
EditKeyDialog::EditKeyDialog(KeyListView& view, const KeyRow& row, int line, QWidget* parent)
    : QDialog(parent), view_(view), row_(row)
{
    setObjectName(QStringLiteral("edit_key_dialog"));
    setWindowTitle(QStringLiteral("Edit API Key"));
    resize(550, 700);
    // The fields scroll when the screen is smaller than the dialog; the buttons below them
    // stay in view.
    auto* outer = new QVBoxLayout(this);
    outer->setContentsMargins(20, 20, 20, 20);
    auto* scroll = new QScrollArea(this);
    scroll->setObjectName(QStringLiteral("edit_fields_scroll"));
    scroll->setFrameShape(QFrame::NoFrame);
    // Lets the fields follow the viewport's width. With the horizontal bar off, fields of a fixed
    // width could be cut off with no way to scroll to them.
    scroll->setWidgetResizable(true);
    scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    auto* fields = new QWidget(scroll);
    auto* layout = new QVBoxLayout(fields);
    layout->setContentsMargins(0, 0, 0, 0);
    outer->addWidget(scroll, 1);

    // Widgets created with the dialog as parent move under `fields` when this layout takes them,
    // so they scroll with the rest.
    auto* key_title = new QLabel(QStringLiteral("API Key:"), this);
    key_title->setFont(QFont(QStringLiteral("Arial"), 10, QFont::Bold));
    layout->addWidget(key_title);
    auto* key_label = new QLabel(first_characters(row.key, 12) + QStringLiteral("...") + last_characters(row.key, 6), this);
    key_label->setObjectName(QStringLiteral("key_label"));
    QFont mono(QStringLiteral("Consolas"), 10);
    // Where Consolas is not installed, the hint makes Qt look for another fixed-width font.
    mono.setStyleHint(QFont::Monospace);
    key_label->setFont(mono);
    set_named_text_colour(key_label, QColor(0x80, 0x80, 0x80));
    layout->addWidget(key_label);
    layout->addSpacing(10);

    layout->addWidget(new QLabel(QStringLiteral("Key Name:"), this));
    name_entry_ = sized_entry("name_entry", 50, this);
    // Built with the same prefix and line number as the removal questions, so a key goes by one
    // name in both places. Whatever stands here on saving becomes the stored name.
    name_entry_->setText(key_display_name(row.name, QStringLiteral("Key "), line));
    layout->addWidget(name_entry_);
    layout->addSpacing(10);

    QGroupBox* status = titled_frame(QStringLiteral("Key Status"), 10, this);
    expired_check_ = new QCheckBox(QStringLiteral("🔴 Mark as Expired"), status);
    expired_check_->setObjectName(QStringLiteral("expired_check"));
    // The mark is separate from the date below: saving takes it from this box alone.
    expired_check_->setChecked(row.is_expired);
    status->layout()->addWidget(expired_check_);
    layout->addWidget(status);

    QGroupBox* type = titled_frame(QStringLiteral("Key Type"), 10, this);
    // Both radio buttons share the parent `type`, which makes them exclude each other. One member
    // is therefore enough: limited unchecked means unlimited.
    limited_radio_ = new QRadioButton(QStringLiteral("🔒 Limited (with credit limit)"), type);
    limited_radio_->setObjectName(QStringLiteral("limited_radio"));
    auto* unlimited_radio = new QRadioButton(QStringLiteral("🔓 Unlimited (no limits)"), type);
    unlimited_radio->setObjectName(QStringLiteral("unlimited_radio"));
    (row.is_limited ? limited_radio_ : unlimited_radio)->setChecked(true);
    type->layout()->addWidget(limited_radio_);
    type->layout()->addWidget(unlimited_radio);
    layout->addWidget(type);

    QGroupBox* credits = titled_frame(QStringLiteral("Credit Management"), 10, this);
    // The cast is unchecked and holds only while titled_frame gives its box a QVBoxLayout; the
    // expiration box below relies on the same.
    auto* credits_layout = static_cast<QVBoxLayout*>(credits->layout());
    total_entry_ = sized_entry("total_entry", 10, credits);
    // A NULL total already reads as 50; a zero one opens as 50 too.
    total_entry_->setText(QString::number(row.total_credits == 0 ? 50 : row.total_credits));
    used_entry_ = sized_entry("used_entry", 10, credits);
    used_entry_->setText(QString::number(row.credits_used));
    QHBoxLayout* total_row = entry_row(QStringLiteral("Total Credits:"), total_entry_, credits);
    QHBoxLayout* used_row = entry_row(QStringLiteral("Credits Used:"), used_entry_, credits);
    // Both entries start at the same place.
    const int label_width = std::max(total_row->itemAt(0)->sizeHint().width(), used_row->itemAt(0)->sizeHint().width());
    // The wider label sets the width for both: with hints of 84 and 78 pixels, each label gets at
    // least 84. The stretch then takes the spare width, so the entries stay beside their labels.
    for (QHBoxLayout* row_layout : {total_row, used_row}) {
        row_layout->itemAt(0)->widget()->setMinimumWidth(label_width);
        row_layout->addStretch(1);
        credits_layout->addLayout(row_layout);
    }
    auto* credit_buttons = new QHBoxLayout();
    credit_buttons->setSpacing(10);
    QPushButton* reset_used = named_button(QStringLiteral("🔄 Reset Used"), "reset_used_button", credits);
    QPushButton* add_fifty = named_button(QStringLiteral("➕ Add 50"), "add_50_button", credits);
    credit_buttons->addWidget(reset_used);
    credit_buttons->addWidget(add_fifty);
    credit_buttons->addStretch(1);
    credits_layout->addLayout(credit_buttons);
    layout->addWidget(credits);

    QGroupBox* expiration = titled_frame(QStringLiteral("Expiration"), 10, this);
    auto* expiration_layout = static_cast<QVBoxLayout*>(expiration->layout());
    expiration_entry_ = sized_entry("expiration_entry", 15, expiration);
    // A row without a date opens as an empty field, and save_changes turns an empty field back
    // into no date.
    expiration_entry_->setText(row.date_of_expiration.value_or(QString()));
    QHBoxLayout* date_row = entry_row(QStringLiteral("Expiration Date:"), expiration_entry_, expiration);
    auto* hint = new QLabel(QStringLiteral("YYYY-MM-DD (empty = no expiration)"), expiration);
    hint->setFont(QFont(QStringLiteral("Arial"), 8));
    set_named_text_colour(hint, QColor(0x80, 0x80, 0x80));
    date_row->addWidget(hint);
    date_row->addStretch(1);
    expiration_layout->addLayout(date_row);
    auto* clear_row = new QHBoxLayout();
    QPushButton* clear = named_button(QStringLiteral("🗑 Clear Expiration"), "clear_expiration_button", expiration);
    clear_row->addWidget(clear);
    clear_row->addStretch(1);
    expiration_layout->addLayout(clear_row);
    layout->addWidget(expiration);
    layout->addStretch(1);
    // Handed over only now, because QScrollArea expects the widget's layout to be in place before
    // setWidget. The scroll area owns `fields` from here on.
    scroll->setWidget(fields);
    outer->addSpacing(20);

    // Goes into `outer`, not `layout`, which keeps the buttons outside the scrolling part.
    QPushButton* save = add_cancel_and_confirm(outer, this, QStringLiteral("💾 Save Changes"), "save_button");

    // The radio buttons were set before the signal was connected, so the first enabled state has
    // to be applied by hand.
    update_limited_fields();
    // Listening to one button is enough, since choosing Unlimited also toggles this one off.
    connect(limited_radio_, &QRadioButton::toggled, this, &EditKeyDialog::update_limited_fields);
    connect(reset_used, &QPushButton::clicked, used_entry_, [this] { used_entry_->setText(QStringLiteral("0")); });
    connect(add_fifty, &QPushButton::clicked, this, &EditKeyDialog::add_fifty);
    // Also works while the date field is disabled, which makes it the way to drop a date from an
    // unlimited key.
    connect(clear, &QPushButton::clicked, expiration_entry_, &QLineEdit::clear);
    connect(save, &QPushButton::clicked, this, &EditKeyDialog::save_changes);
    name_entry_->setFocus();
}

// Changes only whether the fields accept input. Their text stays, so switching to Unlimited and
// back loses nothing that was typed.
void EditKeyDialog::update_limited_fields()
{
    const bool limited = limited_radio_->isChecked();
    total_entry_->setEnabled(limited);
    used_entry_->setEnabled(limited);
    expiration_entry_->setEnabled(limited);
}

// When credits_plus_fifty gives no value, the field keeps its text. The new total is not stored
// until the user saves.
void EditKeyDialog::add_fifty()
{
    if (const std::optional<qint64> total = credits_plus_fifty(total_entry_->text()))
        total_entry_->setText(QString::number(*total));
}

// The checks run in the order name, credits, date. The first that fails shows one message and
// returns, leaving the dialog open with everything typed still in it.
void EditKeyDialog::save_changes()
{
    UserPrompts& prompts = view_.prompts();
    const QString name = name_entry_->text().trimmed();
    if (name.isEmpty()) {
        prompts.show_error(QStringLiteral("Error"), QStringLiteral("Please enter a key name"));
        return;
    }
    const bool limited = limited_radio_->isChecked();
    // An unlimited key is saved with both counts at 0 and its credit fields are not parsed. A key
    // at 200 total and 30 used that is switched to Unlimited is stored as 0 and 0, and next opens
    // showing 50 and 0.
    qint64 total = 0;
    qint64 used = 0;
    if (limited) {
        const std::optional<qint64> typed_total = parse_credits(total_entry_->text(), default_total_credits);
        const std::optional<qint64> typed_used = parse_credits(used_entry_->text(), default_credits_used);
        if (!typed_total || !typed_used) {
            prompts.show_error(QStringLiteral("Error"), QStringLiteral("Credits must be valid numbers"));
            return;
        }
        // Equal counts pass: 50 used of 50 is accepted, 51 of 50 is refused.
        if (*typed_used > *typed_total) {
            prompts.show_error(QStringLiteral("Error"),
                               QStringLiteral("Credits used cannot be greater than total credits"));
            return;
        }
        total = *typed_total;
        used = *typed_used;
    }
    // The field counts while disabled too: switching to Unlimited keeps a date that was there.
    const QString date = expiration_entry_->text().trimmed();
    if (const std::optional<QString> problem = expiration_problem(date)) {
        prompts.show_error(QStringLiteral("Error"), *problem);
        return;
    }

    // Starting from the copy carries over the row id and whatever the form does not edit, such as
    // the key itself.
    KeyRow changed = row_;
    changed.name = name;
    changed.is_limited = limited;
    changed.is_expired = expired_check_->isChecked();
    changed.total_credits = total;
    changed.credits_used = used;
    // An empty field is stored as no date, not as an empty text.
    changed.date_of_expiration = date.isEmpty() ? std::nullopt : std::optional<QString>(date);
    try {
        // Also refused when the row was removed since the dialog opened.
        view_.keys().update_key(changed);
    } catch (const std::exception& e) {
        // Returning before close() keeps the form open, so the user can try again with the same
        // values.
        view_.log(QStringLiteral("Error updating API key: ") + message_of(e), LogLevel::Error);
        prompts.show_error(QStringLiteral("Error"), QStringLiteral("Could not update API key: ") + message_of(e));
        return;
    }
    // The expired mark wins over the type: a limited key marked as expired is logged as "Expired".
    const QString state = changed.is_expired ? QStringLiteral("Expired")
                          : limited          ? QStringLiteral("Limited")
                                             : QStringLiteral("Unlimited");
    view_.log(QStringLiteral("API key '") + name + QStringLiteral("' updated: ") + state, LogLevel::Success);
    // The list view's present() sets WA_DeleteOnClose, so closing also destroys the dialog;
    // nothing may use it afterwards.
    close();
}
