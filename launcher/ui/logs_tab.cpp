/*
 * Builds the log page: a row with two buttons and a check box above a read-out that takes the
 * remaining height. It connects no signals; the caller gets the widgets back in a LogsTab and
 * wires them up. The widgets belong to the page and the page to the given parent, so with a null
 * parent the caller must own the page.
 */
#include "launcher/ui/logs_tab.h"

#include <QCheckBox>
#include <QFontMetrics>
#include <QHBoxLayout>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QVBoxLayout>

LogsTab build_logs_tab(QWidget* parent)
{
    LogsTab tab;
    tab.page = new QWidget(parent);
    auto* layout = new QVBoxLayout(tab.page);
    layout->setContentsMargins(20, 20, 20, 20);
    layout->setSpacing(10);

    auto* row = new QHBoxLayout();
    tab.clear_button = new QPushButton(QStringLiteral("🗑 Clear Logs"), tab.page);
    tab.clear_button->setObjectName(QStringLiteral("clear_logs_button"));
    tab.save_button = new QPushButton(QStringLiteral("💾 Save Logs"), tab.page);
    tab.save_button->setObjectName(QStringLiteral("save_logs_button"));
    tab.auto_scroll = new QCheckBox(QStringLiteral("Auto-scroll"), tab.page);
    tab.auto_scroll->setObjectName(QStringLiteral("auto_scroll"));
    tab.auto_scroll->setChecked(true);
    row->addWidget(tab.clear_button);
    row->addWidget(tab.save_button);
    row->addWidget(tab.auto_scroll);
    // The stretch takes the spare width, which keeps the buttons and the check box together on the
    // left.
    row->addStretch(1);
    layout->addLayout(row);

    tab.console = new QPlainTextEdit(tab.page);
    tab.console->setObjectName(QStringLiteral("log_text"));
    QFont font(QStringLiteral("Consolas"), 9);
    // The hint makes Qt pick another fixed-width font where Consolas is not installed.
    font.setStyleHint(QFont::Monospace);
    tab.console->setFont(font);
    tab.console->setLineWrapMode(QPlainTextEdit::WidgetWidth);
    // Twenty lines high when there is room; it grows with the tab.
    tab.console->setMinimumHeight(QFontMetrics(font).lineSpacing() * 5);
    layout->addWidget(tab.console, 1);
    return tab;
}
