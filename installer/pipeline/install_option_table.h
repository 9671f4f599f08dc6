#pragma once

#include "installer/detection/prerequisites.h"
#include "installer/pipeline/step_list.h"
#include "installer/steps/install_options.h"

#include <QList>
#include <QString>

#include <memory>
#include <span>

// Where an option's value comes from before the user or the command line changes it.
enum class OptionStart {
    Fixed,             // the value InstallOptions starts with
    InstallFolder,     // the system's installation folder for the installer's rights
    VstFolder,         // the folder the VST3 folder scan chose
    ToolMissing,       // on when the row's tool does not answer (asked in the background)
    BuildToolsMissing, // on Windows when no Build Tools are found; off elsewhere
    CudaRow,           // the CUDA row's rule: from the GPU and the toolkit found
};

// Where the window shows an option.
enum class OptionPlace {
    PathEntry,        // an entry with a caption above and a Browse button
    PrerequisiteRow,  // a line of the "Prerequisites Status" box
    OptionBox,        // a check box of the "Options" box
};

// What the option does to the step list when it is on.
enum class StepEffect {
    None,
    Adds,       // the step runs only when the option is on
    LeavesOut,  // the step never runs when the option is on
};

// One option of an installation. The window, the command line (its parsing and its usage), the
// start-up defaults and the step list read this table: a new option is a field of InstallOptions
// and a row here.
struct InstallOption {
    // The field's name: the window's object names start with it, and the command line writes it
    // with dashes (--install-python).
    const char* field;
    // Exactly one of the two: a folder or a yes/no.
    QString InstallOptions::* text = nullptr;
    bool InstallOptions::* yes_no = nullptr;
    OptionStart start = OptionStart::Fixed;
    // ToolMissing: the question its row asks.
    bool (*probe)(const std::shared_ptr<RunCancellation>&) = nullptr;
    OptionPlace place = OptionPlace::OptionBox;
    // A prerequisite row's name ("Python 3.10+"), an entry's caption or a check box's text.
    const char* label = "";
    // A prerequisite row's grey description, without its brackets.
    const char* note = "";
    const char* tool_tip = "";
    // The usage's description of --flag; each "\n" starts a line under the first.
    const char* help = "";
    StepEffect effect = StepEffect::None;
    StepId step = StepId::InstallPython;  // the step `effect` applies to
};

// Every option, in the order InstallOptions declares them, the usage lists them and the window
// shows them within each box.
std::span<const InstallOption> install_option_table();

// The options shown as prerequisite rows, top to bottom.
QList<const InstallOption*> prerequisite_options();

// "install-python" for install_python.
QString command_line_name(const InstallOption& option);

// The option --name sets, or null.
const InstallOption* option_named(const QString& command_line_name);
