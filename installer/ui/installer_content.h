#pragma once

#include "installer/pipeline/install_option_table.h"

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

// The widgets of one option of the table: a check box for a yes/no, an entry and its Browse
// button for a folder. Their object names are the option's field and "_check", "_entry" or
// "_browse".
struct OptionWidgets {
    const InstallOption* option = nullptr;
    QCheckBox* check = nullptr;
    QLineEdit* entry = nullptr;
    QPushButton* browse = nullptr;
};

// The widgets of the scrollable page, for binding and for tests (each also has an object
// name).
struct InstallerContent {
    QWidget* page = nullptr;
    QLabel* system_label = nullptr;
    QList<PrerequisiteRowWidgets> prerequisite_rows;  // one per prerequisite_options(), in order
    QList<OptionWidgets> options;  // one per row of the option table, in its order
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

// The six boxes, top to bottom, and the button line apart; the prerequisite rows, the paths and
// the option boxes are the option table's.
InstallerContent build_installer_content(QWidget* parent);

// Shows a row's state: its text in the named colour.
void set_label_colour(QLabel* label, const QString& colour_name);
