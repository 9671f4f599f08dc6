/*
 * Keeps a text widget in step with the log buffer by listening to its signals. Each signal of new
 * lines fetches the entries from next_ on and appends them in the format of their level. The save
 * and clear commands act on the buffer and report their result as log lines, so their messages
 * reach the console by the same path as other lines. Until attach() has given it a widget, nothing
 * is drawn.
 */
#include "launcher/ui/log_view.h"

#include "core/errors.h"
#include "core/user_prompts.h"
#include "launcher/log/log_buffer.h"
#include "launcher/ui/readable_colour.h"

#include <QCheckBox>
#include <QPlainTextEdit>
#include <QScrollBar>
#include <QTextCursor>

LogView::LogView(LogBuffer& buffer, UserPrompts& prompts, QObject* parent)
    : QObject(parent), buffer_(buffer), prompts_(prompts)
{
    // The default palette gives every level a usable format before attach() supplies the view's
    // own colours.
    set_level_colours(QPalette());
    connect(&buffer_, &LogBuffer::lines_added, this, &LogView::show_new_lines);
    connect(&buffer_, &LogBuffer::cleared, this, [this] {
        next_ = buffer_.end();
        if (view_)
            view_->clear();
    });
}

void LogView::set_level_colours(const QPalette& palette)
{
    for (LogLevel level : {LogLevel::Info, LogLevel::Success, LogLevel::Warning, LogLevel::Error})
        formats_[int(level)].setForeground(log_level_colour(level, palette));
}

void LogView::attach(QPlainTextEdit* view, QCheckBox* auto_scroll_box)
{
    view_ = view;
    auto_scroll_box_ = auto_scroll_box;
    // Lines are coloured for the view's own base, so a dark theme gets light shades.
    set_level_colours(view->palette());
    // As many lines as the buffer keeps: the oldest go from both at the same time.
    view_->setMaximumBlockCount(int(std::min<qsizetype>(buffer_.capacity(), INT_MAX)));
    // Starts at the buffer's end, so lines logged before this call are not drawn in the view.
    next_ = buffer_.end();
}

void LogView::show_new_lines()
{
    // The pointer is null before attach() and again once the widget has been destroyed.
    if (view_.isNull())
        return;
    const QList<LogEntry> lines = buffer_.lines_from(next_);
    // An exception must not leave a slot that Qt calls, and logging it here would signal this slot
    // again.
    try {
        draw(lines);
    } catch (...) {
    }
}

void LogView::draw(const QList<LogEntry>& lines)
{
    if (lines.isEmpty())
        return;
    // A cursor of its own leaves the user's selection and caret in the view alone.
    QTextCursor cursor(view_->document());
    cursor.movePosition(QTextCursor::End);
    // One edit block makes the whole batch a single document change, so the layout is updated once
    // instead of once per line.
    cursor.beginEditBlock();
    for (const LogEntry& line : lines)
        cursor.insertText(line.text + u'\n', formats_[int(line.level)]);
    cursor.endEditBlock();
    if (auto_scroll()) {
        QScrollBar* bar = view_->verticalScrollBar();
        bar->setValue(bar->maximum());
    }
    if (view_->isVisible())
        view_->viewport()->repaint();
}

void LogView::clear_logs()
{
    // The clearing comes first; a message logged before it would be wiped with the rest.
    buffer_.clear();
    buffer_.log(QStringLiteral("Logs cleared"));
}

void LogView::save_logs()
{
    FileDialogRequest request;
    request.title = QStringLiteral("Save Logs");
    request.default_extension = QStringLiteral(".log");
    request.filters = {{QStringLiteral("Log files"), QStringLiteral("*.log")},
                       {QStringLiteral("Text files"), QStringLiteral("*.txt")}};
    const QString filename = prompts_.ask_save_file(request);
    if (filename.isEmpty())
        return;
    try {
        buffer_.save_to_file(filename);
        // Logged after the write, so this line is not in the saved file itself.
        buffer_.log(QStringLiteral("Logs saved to ") + filename, LogLevel::Success);
    } catch (const std::exception& e) {
        buffer_.log(QStringLiteral("Error saving logs: ") + message_of(e), LogLevel::Error);
    }
}

bool LogView::auto_scroll() const
{
    // A missing or destroyed check box counts as unticked, which leaves the scroll position alone.
    return auto_scroll_box_ && auto_scroll_box_->isChecked();
}
