#pragma once

#include "core/log_line.h"
#include "launcher/server/server_command.h"

#include <QCheckBox>
#include <QList>
#include <QObject>
#include <QPlainTextEdit>
#include <QPointer>
#include <QTextCharFormat>

#include <functional>
#include <mutex>

class UserPrompts;

struct ConsoleLine {
    QString text;  // without the line feed
    LogLevel level;
};

// Writes one finished log line (no line feed) somewhere outside the window.
using LogEcho = std::function<void(const QString& line)>;
LogEcho stdout_echo();

// The launcher's log: every line goes to the echo (standard output) at once and to the coloured
// console of the "📝 Logs" tab on the UI thread, in call order. log() and log_lines() may be
// called from any thread; everything else runs on the UI thread.
class LogConsole : public QObject {
    Q_OBJECT
public:
    LogConsole(UserPrompts& prompts, LogEcho echo, QObject* parent = nullptr);

    // The logs tab's console and its "Auto-scroll" box, once they exist.
    void attach(QPlainTextEdit* view, QCheckBox* auto_scroll_box);
    // While this says so (the window hidden in the tray, or gone), lines stay on standard
    // output only.
    void set_hidden(std::function<bool()> hidden) { hidden_ = std::move(hidden); }

    void log(const QString& message, LogLevel level = LogLevel::Info);
    // Several lines at once (server output): echoed one by one, drawn in one go.
    void log_lines(const QList<ServerLogLine>& lines);
    void clear_logs();
    void save_logs();

    bool exists() const { return !view_.isNull(); }
    QPlainTextEdit* log_text() const { return view_; }
    bool auto_scroll() const;

    // Each level's line format, coloured for `palette`'s base.
    void set_level_colours(const QPalette& palette);

private:
    void append_log(const QList<ConsoleLine>& lines);
    void flush_console();
    // Appends the lines in order, then redraws once so they are visible even while the UI
    // thread goes on with longer work.
    void draw(const QList<ConsoleLine>& lines, bool auto_scroll);

    UserPrompts& prompts_;
    LogEcho echo_;
    std::function<bool()> hidden_;
    QPointer<QPlainTextEdit> view_;
    QPointer<QCheckBox> auto_scroll_box_;
    QTextCharFormat formats_[4];

    // Lines waiting for the console, in call order; filled by any thread, drained on the UI thread.
    std::mutex log_mutex_;
    QList<ConsoleLine> pending_lines_;
    bool flush_posted_ = false;
};
