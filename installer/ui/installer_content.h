#pragma once

#include <QList>
#include <QString>

class QCheckBox;
class QLabel;
class QLineEdit;
class QPlainTextEdit;
class QProgressBar;
class QPushButton;
class QWidget;

struct PrerequisiteRowWidgets {
    QCheckBox* check = nullptr;
    QLabel* status = nullptr;
    QLabel* description = nullptr;
};

// The widgets of the scrollable page, for binding and for tests (each also has an object
// name).
struct InstallerContent {
    QWidget* page = nullptr;
    QLabel* system_label = nullptr;
    QList<PrerequisiteRowWidgets> prerequisite_rows;  // Python, CMake, Git, Build Tools, CUDA
    QLineEdit* install_path_entry = nullptr;
    QPushButton* install_path_browse = nullptr;
    QLineEdit* vst_path_entry = nullptr;
    QPushButton* vst_path_browse = nullptr;
    QCheckBox* run_benchmark = nullptr;
    QCheckBox* auto_copy_vst = nullptr;
    QCheckBox* start_after_install = nullptr;
    QCheckBox* skip_vst_build = nullptr;
    QProgressBar* progress_bar = nullptr;
    QLabel* status_label = nullptr;
    QPlainTextEdit* log_box = nullptr;
    // Install and Cancel, outside the scrolling page: the caller places it.
    QWidget* button_bar = nullptr;
    QPushButton* install_button = nullptr;
    // Shown only when the chosen folder holds an installation's record.
    QPushButton* repair_button = nullptr;
    QPushButton* cancel_button = nullptr;
    // What the user may change before a run (the prerequisite rows, the paths with their
    // Browse buttons, the options): disabled while one is under way.
    QList<QWidget*> inputs;
};

// The progress bar counts in hundredths so that fractional progress shows.
constexpr int progress_bar_scale = 100;

// The six boxes, top to bottom, and the button line apart. `row_names` are the flag names of the
// prerequisite rows (object names), `row_descriptions` their grey notes.
InstallerContent build_installer_content(QWidget* parent, const QStringList& row_names,
                                         const QStringList& row_descriptions);

// Shows a row's state: its text in the named colour.
void set_label_colour(QLabel* label, const QString& colour_name);
