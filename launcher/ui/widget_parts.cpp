/*
 * Builds the small widgets that the launcher's dialogs and tabs share. The builders give each
 * widget its parent at once, so Qt's ownership frees it. Buttons come out of named_button with no
 * claim on the Enter key, which add_cancel_and_confirm then gives to the confirming button alone.
 */
#include "launcher/ui/widget_parts.h"
#include "launcher/ui/readable_colour.h"

#include <QDialog>
#include <QFontMetrics>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QVBoxLayout>

QPushButton* named_button(const QString& text, const char* name, QWidget* parent)
{
    auto* b = new QPushButton(text, parent);
    b->setObjectName(QString::fromLatin1(name));
    // A push button inside a QDialog is auto-default unless this is switched off, and would then
    // take over Enter when focused.
    b->setAutoDefault(false);
    b->setDefault(false);
    return b;
}

QLineEdit* sized_entry(const char* name, int chars, QWidget* parent, bool fill)
{
    // With digits 8 pixels wide, 40 characters come to 8 * 40 + 12 = 332 pixels.
    auto* e = new QLineEdit(parent);
    e->setObjectName(QString::fromLatin1(name));
    // Room for the frame and text margins besides the characters themselves.
    const int width = QFontMetrics(e->font()).horizontalAdvance(u'0') * chars + 12;
    if (fill)
        e->setMinimumWidth(width);
    else
        e->setFixedWidth(width);
    return e;
}

QLabel* grey_label(const QString& text, int point_size, QWidget* parent)
{
    auto* l = new QLabel(text, parent);
    l->setFont(QFont(QStringLiteral("Arial"), point_size));
    set_named_text_colour(l, QColor(0x80, 0x80, 0x80));
    return l;
}

QGroupBox* titled_frame(const QString& title, int margin, QWidget* parent)
{
    auto* box = new QGroupBox(title, parent);
    // Passing the box installs the layout on it, so callers can reach it through box->layout().
    auto* layout = new QVBoxLayout(box);
    layout->setContentsMargins(margin, margin, margin, margin);
    return box;
}

void show_masked_text(QLineEdit* entry, QPushButton* toggle, bool shown)
{
    // The "*" mask comes from the entry's style sheet (lineedit-password-character).
    if (!entry->styleSheet().contains(u"lineedit-password-character"))
        entry->setStyleSheet(entry->styleSheet() + QStringLiteral(" lineedit-password-character: 42;"));
    // The style rule above is added once, however often the text is toggled; only the echo mode
    // and the caption change here.
    entry->setEchoMode(shown ? QLineEdit::Normal : QLineEdit::Password);
    toggle->setText(shown ? QStringLiteral("🙈 Hide") : QStringLiteral("👁 Show"));
}

// The confirming button is returned unconnected: the caller decides what it does and whether the
// dialog then closes.
QPushButton* add_cancel_and_confirm(QBoxLayout* layout, QDialog* dialog, const QString& confirm_text,
                                    const char* confirm_name)
{
    auto* row = new QHBoxLayout();
    row->setSpacing(10);
    QPushButton* cancel = named_button(QStringLiteral("Cancel"), "cancel_button", dialog);
    QPushButton* confirm = named_button(confirm_text, confirm_name, dialog);
    // Enter anywhere in the dialog confirms, as in any dialog; the other buttons stay out of it.
    confirm->setDefault(true);
    row->addStretch(1);
    row->addWidget(cancel);
    row->addWidget(confirm);
    layout->addLayout(row);
    QObject::connect(cancel, &QPushButton::clicked, dialog, &QDialog::close);
    return confirm;
}
