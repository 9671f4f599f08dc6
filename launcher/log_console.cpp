#include "launcher/log_console.h"

#include <QPlainTextEdit>
#include <QScrollBar>
#include <QTextCursor>

LogConsole::LogConsole(QPlainTextEdit* view) : view_(view)
{
    for (LogLevel level : {LogLevel::Info, LogLevel::Success, LogLevel::Warning, LogLevel::Error})
        formats_[int(level)].setForeground(colour_of(level));
}

QColor LogConsole::colour_of(LogLevel level)
{
    switch (level) {
    case LogLevel::Success:
        return QColor(0x00, 0x64, 0x00);  // dark green
    case LogLevel::Warning:
        return QColor(0xFF, 0xA5, 0x00);  // orange
    case LogLevel::Error:
        return QColor(0xFF, 0x00, 0x00);
    case LogLevel::Info:
        break;
    }
    return QColor(0x00, 0x00, 0x00);
}

void LogConsole::append(const QList<ConsoleLine>& lines, bool auto_scroll)
{
    if (view_.isNull() || lines.isEmpty())
        return;
    QTextCursor cursor(view_->document());
    cursor.movePosition(QTextCursor::End);
    cursor.beginEditBlock();
    for (const ConsoleLine& line : lines)
        cursor.insertText(line.text + u'\n', formats_[int(line.level)]);
    cursor.endEditBlock();
    if (auto_scroll) {
        QScrollBar* bar = view_->verticalScrollBar();
        bar->setValue(bar->maximum());
    }
    view_->viewport()->repaint();
}
