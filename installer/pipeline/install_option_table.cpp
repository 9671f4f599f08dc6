/*
 * Holds the one table that describes each installation option, and the lookups over it. A row ties
 * a field of InstallOptions, through a member pointer, to its starting value, its place and texts
 * in the window, its command line help and its effect on a step. The lookups hand out views of the
 * table or pointers into it, never copies, and these stay valid until the program ends because the
 * table is constant and static.
 */
#include "installer/pipeline/install_option_table.h"

#include <algorithm>
#include <array>

namespace {

// Members a row leaves out take the defaults of InstallOption, so the last four rows are check
// boxes with a fixed start. The initialisers must follow the order of declaration. The size is
// written out: a row too many does not compile, but a row too few leaves an entry with a null
// field, so change the number along with the rows. A ToolMissing row needs a probe. Read `step`
// only when `effect` is not None, as the path rows carry its default, InstallPython. Two rows act
// on InstallVst: with auto_copy_vst and skip_vst_build both on, LeavesOut keeps the step from
// running.
const std::array<InstallOption, 11> table{{
    {.field = "install_path",
     .text = &InstallOptions::install_path,
     .start = OptionStart::InstallFolder,
     .place = OptionPlace::PathEntry,
     .label = "Main file:",
     .tool_tip = "The folder the server, its Python environment and the model are installed in",
     .help = "installation folder (default: Velmora in your home folder)"},
    {.field = "vst_path",
     .text = &InstallOptions::vst_path,
     .start = OptionStart::VstFolder,
     .place = OptionPlace::PathEntry,
     .label = "VST3 File:",
     .tool_tip = "The VST3 folder the built plugin is copied into",
     .help = "VST3 folder (default: the one found on this machine)"},
    {.field = "install_python",
     .yes_no = &InstallOptions::install_python,
     .start = OptionStart::ToolMissing,
     .probe = &check_python,
     .place = OptionPlace::PrerequisiteRow,
     .label = "Python 3.10+",
     .note = "main language",
     .tool_tip = "Install Python 3.10, which the server's environment is made with",
     .help = "install Python 3.10 (default: when it is missing)",
     .effect = StepEffect::Adds,
     .step = StepId::InstallPython},
    {.field = "install_cmake",
     .yes_no = &InstallOptions::install_cmake,
     .start = OptionStart::ToolMissing,
     .probe = &check_cmake,
     .place = OptionPlace::PrerequisiteRow,
     .label = "CMake 4.0.2+",
     .note = "compilation",
     .tool_tip = "Install CMake, which builds the VST3 plugin",
     .help = "install CMake (default: when it is missing)",
     .effect = StepEffect::Adds,
     .step = StepId::InstallCmake},
    {.field = "install_git",
     .yes_no = &InstallOptions::install_git,
     .start = OptionStart::ToolMissing,
     .probe = &check_git,
     .place = OptionPlace::PrerequisiteRow,
     .label = "Git",
     .note = "code management",
     .tool_tip = "Install Git, which fetches the server's source",
     .help = "install Git (default: when it is missing)",
     .effect = StepEffect::Adds,
     .step = StepId::InstallGit},
    {.field = "install_buildtools",
     .yes_no = &InstallOptions::install_buildtools,
     .start = OptionStart::BuildToolsMissing,
     .place = OptionPlace::PrerequisiteRow,
     .label = "Visual Studio Build Tools",
     .note = "Windows compilation",
     .tool_tip = "Install the Visual Studio Build Tools, the compiler the plugin is built with on Windows",
     .help = "install the Visual Studio Build Tools (Windows;\ndefault: when they are missing)",
     .effect = StepEffect::Adds,
     .step = StepId::InstallBuildtools},
    {.field = "install_cuda",
     .yes_no = &InstallOptions::install_cuda,
     .start = OptionStart::CudaRow,
     .place = OptionPlace::PrerequisiteRow,
     .label = "CUDA Toolkit",
     .note = "NVIDIA GPU acceleration",
     .tool_tip = "Install the CUDA Toolkit, with which the server generates on the NVIDIA GPU",
     .help = "install the CUDA Toolkit (default: when an NVIDIA GPU is\nfound and the toolkit is missing)",
     .effect = StepEffect::Adds,
     .step = StepId::InstallCuda},
    {.field = "run_benchmark",
     .yes_no = &InstallOptions::run_benchmark,
     .label = "🧪 Run a performance benchmark",
     .tool_tip = "Rate the machine at the end and keep the report in benchmark_results.json",
     .help = "rate the machine at the end (default: yes)",
     .effect = StepEffect::Adds,
     .step = StepId::Benchmark},
    {.field = "auto_copy_vst",
     .yes_no = &InstallOptions::auto_copy_vst,
     .label = "📋 Automatically copy VST",
     .tool_tip = "Copy the built plugin into the VST3 folder",
     .help = "copy the built plugin into the VST3 folder (default: yes)",
     .effect = StepEffect::Adds,
     .step = StepId::InstallVst},
    {.field = "start_after_install",
     .yes_no = &InstallOptions::start_after_install,
     .label = "🚀 Start the server after installation",
     .tool_tip = "Start the server once the installation has succeeded",
     .help = "start the server when done (default: no)"},
    {.field = "skip_vst_build",
     .yes_no = &InstallOptions::skip_vst_build,
     .label = "⬇️ Skip VST compilation (manual download required)",
     .tool_tip = "Write download instructions instead of building the plugin",
     .help = "write download instructions instead of building the plugin\n(default: no)",
     .effect = StepEffect::LeavesOut,
     .step = StepId::InstallVst},
}};

}  // namespace

// The span refers to the table itself, so taking it costs nothing and the address of an element
// may be kept.
std::span<const InstallOption> install_option_table()
{
    return table;
}

// Picks rows by their place and keeps the table's order, which gives Python, CMake, Git, the Build
// Tools and CUDA. Moving a row in the table therefore moves it in the window.
QList<const InstallOption*> prerequisite_options()
{
    QList<const InstallOption*> rows;
    // The loop variable must be a reference: the list stores its address, and the address of a
    // copy would dangle after each turn.
    for (const InstallOption& option : table) {
        if (option.place == OptionPlace::PrerequisiteRow)
            rows << &option;
    }
    return rows;
}

// Derives the name from the field, so the two cannot drift apart, but renaming a field also
// changes the flag users type. The leading dashes are not part of the result.
QString command_line_name(const InstallOption& option)
{
    return QString::fromLatin1(option.field).replace(u'_', u'-');
}

// Expects the name without its leading dashes and matches it exactly, letter case included:
// "install-python" finds its row, while "install_python", "Install-Python" and an empty name give
// null. Callers have to test for null before using the result.
const InstallOption* option_named(const QString& name)
{
    const auto found = std::find_if(table.begin(), table.end(),
                                    [&name](const InstallOption& option) { return command_line_name(option) == name; });
    // The pointer is the address of the table's own row, so the caller must not delete it.
    return found == table.end() ? nullptr : &*found;
}
