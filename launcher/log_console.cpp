/*
 * Takes log lines from any thread, echoes them at once and colours them into a text view on the
 * thread this object lives in. Both logging calls end in append_log(), which echoes and queues
 * under one mutex; flush_console() then empties the queue, directly on the UI thread or through
 * one posted call, and hands the lines to draw(). Nothing is drawn until attach() has supplied the
 * view, and lines flushed before that are not drawn later.
 */
#include "launcher/log_console.h"

#include "core/user_prompts.h"
#include "launcher/ui/readable_colour.h"

#include <QPlainTextEdit>
#include <QSaveFile>
#include <QScrollBar>
#include <QTextCursor>
#include <QThread>
#include <QTime>

#include <cstdio>

LogConsole::LogConsole(UserPrompts& prompts, LogEcho echo, QObject* parent)
    : QObject(parent), prompts_(prompts), echo_(std::move(echo))
{
    // Gives the formats usable colours until attach() sets them again from the view's palette.
    set_level_colours(QPalette());
}

void LogConsole::set_level_colours(const QPalette& palette)
{
    // The level's value is the index into formats_, so a new level needs a larger array and a
    // place in this list.
    for (LogLevel level : {LogLevel::Info, LogLevel::Success, LogLevel::Warning, LogLevel::Error})
        formats_[int(level)].setForeground(log_level_colour(level, palette));
}

void LogConsole::draw(const QList<ConsoleLine>& lines, bool auto_scroll)
{
    // The view is held by a QPointer, so it also reads as null after the widget has been
    // destroyed.
    if (view_.isNull() || lines.isEmpty())
        return;
    // A cursor of its own puts the text at the end, wherever the user's caret or selection is.
    QTextCursor cursor(view_->document());
    cursor.movePosition(QTextCursor::End);
    // The edit block makes the whole batch one change to the document, so the layout is updated
    // once and not per line.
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

void LogConsole::attach(QPlainTextEdit* view, QCheckBox* auto_scroll_box)
{
    view_ = view;
    auto_scroll_box_ = auto_scroll_box;
    // Lines are coloured for the view's own base, so a dark theme gets light shades.
    set_level_colours(view->palette());
}

LogEcho stdout_echo()
{
    return [](const QString& line) {
        const QByteArray bytes = line.toUtf8() + '\n';
        std::fwrite(bytes.constData(), 1, size_t(bytes.size()), stdout);
        std::fflush(stdout);
    };
}

void LogConsole::log(const QString& message, LogLevel level)
{
    append_log({{format_log_line(QTime::currentTime(), level, message, LogForm::Launcher), level}});
}

void LogConsole::log_lines(const QList<ServerLogLine>& lines)
{
    QList<ConsoleLine> formatted;
    formatted.reserve(lines.size());
    for (const ServerLogLine& line : lines)
        formatted.append({format_log_line(line.time.isValid() ? line.time : QTime::currentTime(),
                                          line.level, line.message, LogForm::Launcher),
                          line.level});
    append_log(formatted);
}

void LogConsole::append_log(const QList<ConsoleLine>& lines)
{
    const bool on_ui_thread = QThread::currentThread() == thread();
    bool post = false;
    {
        // One lock for echo and queue: standard output and the console see the same order.
        std::lock_guard lock(log_mutex_);
        for (const ConsoleLine& line : lines) {
            // A failing echo is swallowed per line, so the rest of the batch is still echoed and
            // all of it still reaches the queue.
            try {
                echo_(line.text);
            } catch (...) {
            }
        }
        // UI-thread lines go through the queue as well: lines that other threads queued earlier
        // are then drawn first.
        pending_lines_.append(lines);
        // One posted flush serves every batch queued before it runs, so a busy worker does not
        // flood the event loop.
        if (!on_ui_thread && !flush_posted_) {
            flush_posted_ = true;
            post = true;
        }
    }
    if (on_ui_thread)
        flush_console();
    else if (post)
        QMetaObject::invokeMethod(this, &LogConsole::flush_console, Qt::QueuedConnection);
}

void LogConsole::flush_console()
{
    QList<ConsoleLine> lines;
    {
        std::lock_guard lock(log_mutex_);
        // Swapped out under the lock and drawn after it, so threads that log don't wait for the
        // drawing.
        lines.swap(pending_lines_);
        // A flush on the UI thread may overtake a posted one. The posted call then finds an empty
        // queue, which draw() ignores, or picks up newer lines early.
        flush_posted_ = false;
    }
    // Lines logged before the console exists, or while hidden in the tray, stay on standard
    // output only.
    if (!exists() || (hidden_ && hidden_()))
        return;
    // This may run straight from the event loop, where an exception must not escape; the lines are
    // already on the echo.
    try {
        draw(lines, auto_scroll());
    } catch (...) {
    }
}

void LogConsole::clear_logs()
{
    if (view_)
        view_->clear();
    // Logged after the clearing, so the note itself stays in the view. The queue is not cleared:
    // lines still waiting there are drawn ahead of it.
    log(QStringLiteral("Logs cleared"));
}

void LogConsole::save_logs()
{
    FileDialogRequest request;
    request.title = QStringLiteral("Save Logs");
    request.default_extension = QStringLiteral(".log");
    request.filters = {{QStringLiteral("Log files"), QStringLiteral("*.log")},
                       {QStringLiteral("Text files"), QStringLiteral("*.txt")}};
    const QString filename = prompts_.ask_save_file(request);
    // An empty name ends the call with nothing written and nothing logged.
    if (filename.isEmpty())
        return;
    // Saves what the view holds, so lines that went to the echo alone are not part of it.
    const QString text = view_ ? view_->toPlainText() : QString();
    QSaveFile file(filename);
    // The steps stop at the first failure, and an existing file is replaced only when commit()
    // succeeds.
    const bool ok = file.open(QIODevice::WriteOnly) && file.write(text.toUtf8()) >= 0 && file.commit();
    if (ok)
        log(QStringLiteral("Logs saved to ") + filename, LogLevel::Success);
    else
        log(QStringLiteral("Error saving logs: ") + file.errorString() + QStringLiteral(": '")
                + filename + u'\'',
            LogLevel::Error);
}

bool LogConsole::auto_scroll() const
{
    return auto_scroll_box_ && auto_scroll_box_->isChecked();
}
