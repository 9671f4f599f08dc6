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

void bind_combo(QComboBox* combo, ObservableText& variable)
{
    combo->setCurrentText(variable.get());
    QObject::connect(combo, &QComboBox::currentTextChanged, &variable,
                     [&variable](const QString& text) {
                         if (variable.get() != text)
                             variable.set(text);
                     });
    QObject::connect(&variable, &ObservableText::written, combo, [combo](const QString& text) {
        if (combo->currentText() != text)
            combo->setCurrentText(text);
    });
}
