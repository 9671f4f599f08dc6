#include "gui/bindings.h"

#include "core/observable_text.h"
#include "core/option_flag.h"

#include <QCheckBox>
#include <QComboBox>
#include <QLineEdit>

void bind(ObservableText& value, QLineEdit* entry)
{
    entry->setText(value.get());
    QObject::connect(entry, &QLineEdit::textEdited, &value, &ObservableText::set);
    QObject::connect(&value, &ObservableText::written, entry, [entry](const QString& text) {
        if (entry->text() != text)
            entry->setText(text);
    });
}

namespace {

// A read-only box cannot show a text outside its choices; a stored value it does not offer
// (one a script wrote) becomes a choice, so the box never shows one value while another is used.
void show_in_combo(QComboBox* combo, const QString& text)
{
    if (!combo->isEditable() && combo->findText(text) < 0)
        combo->addItem(text);
    combo->setCurrentText(text);
}

}  // namespace

void bind(ObservableText& value, QComboBox* combo)
{
    show_in_combo(combo, value.get());
    QObject::connect(combo, &QComboBox::currentTextChanged, &value, [&value](const QString& text) {
        if (value.get() != text)
            value.set(text);
    });
    QObject::connect(&value, &ObservableText::written, combo, [combo](const QString& text) {
        if (combo->currentText() != text)
            show_in_combo(combo, text);
    });
}

// setChecked() reports only a change, so a write of the shown state ends there.
void bind(OptionFlag& value, QCheckBox* box)
{
    box->setChecked(value.get());
    QObject::connect(box, &QCheckBox::toggled, &value, &OptionFlag::set);
    QObject::connect(&value, &OptionFlag::written, box, &QCheckBox::setChecked);
}
