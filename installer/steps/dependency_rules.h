#pragma once

#include "core/os.h"
#include "installer/detection/system_facts.h"
#include "installer/steps/outside_addresses.h"

#include <QString>
#include <QStringList>

// What the Python-dependency step installs and says, as data: which PyTorch build suits the
// machine, the pip arguments of each install, the further libraries and the closing report.

enum class TorchBackend { Cuda, Mps, Rocm, AmdWithoutRocm, Cpu };

// The first rule that holds wins: CUDA, MPS, ROCm, an AMD card, else the processor.
TorchBackend choose_backend(const SystemFacts& system_info);

// The environment's interpreter and pip program where the environment step puts them.
QString venv_python(Os os, const QString& venv_folder);
QString venv_pip(Os os, const QString& venv_folder);
// Where else an interpreter may be when the first place is empty, in the order tried.
QStringList venv_python_candidates(Os os, const QString& venv_folder);

// The pip arguments after "install".
QStringList torch_cuda_arguments(const OutsideAddresses& addresses);
QStringList torch_rocm_arguments(const OutsideAddresses& addresses);
QStringList torch_default_arguments();
QStringList llama_cuda_arguments(const OutsideAddresses& addresses);
QStringList llama_binary_arguments();
QStringList llama_plain_arguments();

// Every install runs pip through the interpreter, never the pip program.
QStringList pip_install_command(const QString& python, const QStringList& arguments);

// The further libraries in the order they are installed on this system.
QStringList additional_libraries(Os os);

// The block that closes the step; it follows the machine's flags, not what was installed.
QStringList dependency_report(TorchBackend backend, const QStringList& succeeded,
                              const QStringList& failed);

// Scripts for `python -c`; each line starts at the left margin.
QString torch_check_script(bool mps_available);
QString mps_test_script();

// "['a', 'b']": how a list of names is written into a log line.
QString quoted_list(const QStringList& items);

// pip can print a whole dependency tree on one line; such lines are cut so that a failure
// stays readable in the window.
inline constexpr int log_line_limit = 2000;
QString cut_long_lines(const QString& text, int limit = log_line_limit);
