#include "launcher/ui/show_key_dialog.h"
#include "launcher/ui/widget_parts.h"

#include "core/user_prompts.h"
#include "launcher/ui/key_list_view.h"
#include "launcher/ui/readable_colour.h"

#include <QClipboard>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTimer>
#include <QVBoxLayout>

ShowKeyDialog::ShowKeyDialog(KeyListView& view, const QString& api_key, const QString& title,
                             QWidget* parent)
    : QDialog(parent), view_(view), api_key_(api_key)
{
    setObjectName(QStringLiteral("show_key_dialog"));
    setWindowTitle(title);
    resize(600, 300);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(20, 20, 20, 20);

    auto* heading = new QLabel(QStringLiteral("Your API Key:"), this);
    heading->setFont(QFont(QStringLiteral("Arial"), 12, QFont::Bold));
    layout->addWidget(heading);
    auto* warning = new QLabel(QStringLiteral("⚠️ Save this key securely - it won't be shown again in full!"), this);
    warning->setFont(QFont(QStringLiteral("Arial"), 10));
    set_named_text_colour(warning, Qt::red);
    layout->addWidget(warning);
    layout->addSpacing(10);

    key_entry_ = new QLineEdit(api_key_, this);
    key_entry_->setObjectName(QStringLiteral("key_entry"));
    QFont mono(QStringLiteral("Consolas"), 12);
    mono.setStyleHint(QFont::Monospace);
    key_entry_->setFont(mono);
    // Sixty characters at this size are wider than the window leaves; the window's size wins
    // and the entry takes the whole width, as the key itself is only 32 characters.
    key_entry_->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    layout->addWidget(key_entry_);
    layout->addSpacing(20);

    auto* buttons = new QHBoxLayout();
    buttons->setSpacing(10);
    QPushButton* copy = named_button(QStringLiteral("📋 Copy && Close"), "copy_button", this);
    QPushButton* select = named_button(QStringLiteral("🔍 Select All"), "select_all_button", this);
    QPushButton* close_button = named_button(QStringLiteral("Close"), "close_button", this);
    // The key is shown once: Enter keeps it on the clipboard rather than losing it.
    copy->setDefault(true);
    buttons->addWidget(copy);
    buttons->addWidget(select);
    buttons->addWidget(close_button);
    buttons->addStretch(1);
    layout->addLayout(buttons);
    layout->addStretch(1);

    connect(copy, &QPushButton::clicked, this, &ShowKeyDialog::copy_and_close);
    connect(select, &QPushButton::clicked, this, &ShowKeyDialog::select_all);
    connect(close_button, &QPushButton::clicked, this, &QDialog::close);
    key_entry_->setFocus();
}

void ShowKeyDialog::showEvent(QShowEvent* event)
{
    QDialog::showEvent(event);
    if (shown_once_)
        return;
    shown_once_ = true;
    // Once the window manager has mapped and focused the window, select the key again so that
    // a plain Ctrl+C takes it.
    QTimer::singleShot(select_delay_ms, this, &ShowKeyDialog::select_all);
}

void ShowKeyDialog::select_all()
{
    key_entry_->selectAll();
    key_entry_->setFocus();
}

void ShowKeyDialog::copy_and_close()
{
    if (QClipboard* clipboard = QGuiApplication::clipboard())
        clipboard->setText(api_key_);
    view_.log(QStringLiteral("API key copied to clipboard"), LogLevel::Success);
    view_.prompts().show_info(QStringLiteral("Copied!"), QStringLiteral("API key copied to clipboard!"));
    close();
}
