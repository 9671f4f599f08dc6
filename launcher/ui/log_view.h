#pragma once

#include "core/log_line.h"

#include <QCheckBox>
#include <QObject>
#include <QPlainTextEdit>
#include <QPointer>
#include <QTextCharFormat>

class LogBuffer;
class UserPrompts;
struct LogEntry;

// The "📝 Logs" tab's console: it shows the log buffer's lines in their level's colour as they
// come (whether the window is shown or hidden), follows the end while "Auto-scroll" is ticked,
// and carries out "🗑 Clear Logs" and "💾 Save Logs".
class LogView : public QObject {
    Q_OBJECT
public:
    LogView(LogBuffer& buffer, UserPrompts& prompts, QObject* parent = nullptr);

    // Shows the lines kept from now on in `view`.
    void attach(QPlainTextEdit* view, QCheckBox* auto_scroll_box);

    void clear_logs();
    void save_logs();

    QPlainTextEdit* log_text() const { return view_; }
    bool auto_scroll() const;

    // Each level's line format, coloured for `palette`'s base.
    void set_level_colours(const QPalette& palette);

private:
    void show_new_lines();
    // Appends the lines in order, then redraws once so they are visible even while the UI
    // thread goes on with longer work.
    void draw(const QList<LogEntry>& lines);

    LogBuffer& buffer_;
    UserPrompts& prompts_;
    QPointer<QPlainTextEdit> view_;
    QPointer<QCheckBox> auto_scroll_box_;
    QTextCharFormat formats_[4];
    quint64 next_ = 0;  // the buffer's number of the next line to show
};
