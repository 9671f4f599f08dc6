#include "launcher/ui/bindings.h"

#include "core/observable_text.h"

#include <QComboBox>
#include <QLineEdit>

void bind_entry(QLineEdit* entry, ObservableText& variable)
{
    entry->setText(variable.get());
    QObject::connect(entry, &QLineEdit::textEdited, &variable, &ObservableText::set);
    QObject::connect(&variable, &ObservableText::written, entry, [entry](const QString& text) {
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

void bind_combo(QComboBox* combo, ObservableText& variable)
{
    show_in_combo(combo, variable.get());
    QObject::connect(combo, &QComboBox::currentTextChanged, &variable,
                     [&variable](const QString& text) {
                         if (variable.get() != text)
                             variable.set(text);
                     });
    QObject::connect(&variable, &ObservableText::written, combo, [combo](const QString& text) {
        if (combo->currentText() != text)
            show_in_combo(combo, text);
    });
}
