/*
 * Hands the tab's widgets to the caller as plain pointers, which Qt parents own and the struct
 * does not.
 */
#pragma once

class QCheckBox;
class QPlainTextEdit;
class QPushButton;
class QWidget;

// The "📝 Logs" tab's widgets.
struct LogsTab {
    QWidget* page = nullptr;
    QPushButton* clear_button = nullptr;
    QPushButton* save_button = nullptr;
    QCheckBox* auto_scroll = nullptr;
    QPlainTextEdit* console = nullptr;
};

LogsTab build_logs_tab(QWidget* parent);
