#pragma once

#include "gui/main_window.h"
#include "installer/detection/prerequisite_rows.h"
#include "installer/pipeline/option_state.h"
#include "installer/platform/admin_notice.h"
#include "installer/ui/installer_content.h"

#include <QPointer>
#include <QStringList>

#include <optional>

class InstallerScrollArea;
class QPushButton;

// What the window shows from its start.
struct InstallerWindowSetup {
    QString logo_path;                  // logo.png beside the program
    std::optional<AdminNotice> admin;   // the administrator block, for a user without the rights
    QString system_text;                // the "System Information" box
};

// The installer's window: its geometry, the header, the administrator block and the scrolling
// page of boxes, each option bound both ways to the option state. It shows what it is told and
// reports the user's clicks by signals; what they do is the controller's. UI thread only.
class InstallerWindow : public MainWindow {
    Q_OBJECT
public:
    // Throws VelmoraError when logo.png exists but cannot be read.
    InstallerWindow(OptionState& options, const InstallerWindowSetup& setup);

    const InstallerContent& content() const { return content_; }
    QPlainTextEdit* log_text() const { return content_.log_box; }

    void show_lines(const QStringList& lines);
    void show_progress(double value, const QString& status);
    // A prerequisite row still being asked shows nothing and cannot be changed.
    void show_prerequisite_waiting(qsizetype index);
    void show_prerequisite_row(qsizetype index, const PrerequisiteRow& row);
    // Install was clicked before every row had its answer: the run starts when they are in.
    void show_install_waiting();
    // A run started: what it reads stays as it was when it began.
    void show_run_started(bool repair);
    void show_run_succeeded();
    void show_run_finished();
    void show_repair_available(bool available);

signals:
    void install_clicked();
    void repair_clicked();
    void close_clicked();  // Cancel, Close, or the window's close button
    void admin_clicked();
    void browse_clicked(ObservableText* folder);

private:
    void set_inputs_enabled(bool enabled);

    InstallerContent content_;
    InstallerScrollArea* scroll_area_ = nullptr;
    QPointer<QPushButton> admin_button_;  // "Restart with sudo" and its kin, when shown
};
