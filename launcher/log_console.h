#pragma once

#include "core/log_line.h"

#include <QList>
#include <QPointer>
#include <QTextCharFormat>

#include <QPlainTextEdit>

struct ConsoleLine {
    QString text;  // without the line feed
    LogLevel level;
};

// The coloured log console: appends lines with their level's colour and keeps the end in view
// when asked to. UI thread only.
class LogConsole {
public:
    explicit LogConsole(QPlainTextEdit* view);

    bool exists() const { return !view_.isNull(); }
    QPlainTextEdit* view() const { return view_; }

    // Appends the lines in order, then redraws once so they are visible even while the UI
    // thread goes on with longer work.
    void append(const QList<ConsoleLine>& lines, bool auto_scroll);

    static QColor colour_of(LogLevel level);

private:
    QPointer<QPlainTextEdit> view_;
    QTextCharFormat formats_[4];
};
