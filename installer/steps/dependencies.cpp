/*
 * Fills an existing virtual environment with Python packages by running pip through that
 * environment's own interpreter. The interpreter is located first, then one back end is chosen and
 * its PyTorch and llama-cpp-python installs run, followed by the optional libraries, the report
 * and a final import check. A required install that fails for good throws and ends the sequence,
 * whereas failed libraries are only collected for the report. The context supplies the log, the
 * command runner and the addresses to every stage.
 */
#include "installer/steps/dependencies.h"

#include "installer/steps/dependency_rules.h"

#include <QDir>
#include <QFileInfo>

namespace {

// What pip said about a failure: its error output, else what it printed at all.
QString error_output(const CommandFailedError& error)
{
    // Output made only of white space counts as empty, so pip's normal output is used instead.
    const QString text = error.stderr_text().trimmed();
    return cut_long_lines(text.isEmpty() ? error.stdout_text().trimmed() : text);
}

// Gives the full paths in name order, hidden entries included, as one line for the log. An empty
// folder gives "[]".
QString entries_of(const QString& folder)
{
    QStringList paths;
    const QDir dir(folder);
    for (const QString& name :
         dir.entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden | QDir::System, QDir::Name))
        paths << dir.filePath(name);
    return quoted_list(paths);
}

// The interpreter of the environment, searched for when it is not where it belongs.
QString find_interpreter(InstallContext& context, const QString& venv_folder)
{
    // The expected path is returned at once when it exists. Otherwise each step of the search is
    // logged, so that the log explains the error thrown at the end.
    QString python = venv_python(context.os, venv_folder);
    context.log(u"Looking for Python at: "_qs + python);
    if (QFileInfo::exists(python))
        return python;

    context.log(u"Python executable not found at: "_qs + python, LogLevel::Error);
    context.log(u"Searching for Python in virtual environment..."_qs);
    context.log(u"Checking virtual environment directory: "_qs + venv_folder);
    // A missing folder gets its own error, separate from a folder that exists but holds no
    // interpreter.
    if (!QFileInfo(venv_folder).isDir()) {
        context.log(u"Virtual environment directory does not exist: "_qs + venv_folder, LogLevel::Error);
        throw VelmoraError(u"Virtual environment not found at: "_qs + venv_folder);
    }
    // The first candidate is the path that has just failed, so it is the later names, such as
    // python3, that can still help. The first one that exists wins.
    for (const QString& candidate : venv_python_candidates(context.os, venv_folder)) {
        context.log(u"Checking: "_qs + candidate);
        // A link whose target is gone (the system Python was removed) does not count.
        if (QFileInfo::exists(candidate)) {
            context.log(u"Found Python at: "_qs + candidate);
            return candidate;
        }
    }
    // Listing an unreadable folder would give no entries and look like an empty environment in the
    // log, so this case is told apart.
    if (!QFileInfo(venv_folder).isReadable()) {
        context.log(u"Could not list virtual environment contents: no permission to read "_qs + venv_folder);
    } else {
        context.log(u"Virtual environment contents: "_qs + entries_of(venv_folder));
        // These listings only help to diagnose the problem; the error below is thrown whatever
        // they show.
        const QString scripts = QDir(venv_folder).filePath(context.os == Os::Windows ? u"Scripts"_qs : u"bin"_qs);
        if (context.os == Os::Windows && QFileInfo(scripts).isDir())
            context.log(u"Scripts directory contents: "_qs + entries_of(scripts));
        else if ((context.os == Os::Linux || context.os == Os::MacOs) && QFileInfo(scripts).isDir())
            context.log(u"Bin directory contents: "_qs + entries_of(scripts));
    }
    throw VelmoraError(u"No Python executable found in virtual environment: "_qs + venv_folder);
}

// Runs the installs for one interpreter, with one install method for each kind of back end. The
// context is held by reference and must outlive this object, while the interpreter path and the
// time limits are its own copies.
class DependencyInstaller {
public:
    DependencyInstaller(InstallContext& context, QString python, const DependencyTimeouts& timeouts)
        : context_(context), python_(std::move(python)), timeouts_(timeouts)
    {
    }

    void pip(const QStringList& arguments, double timeout_seconds) const
    {
        // Going through the interpreter puts the packages into its environment, whether or not a
        // separate pip executable exists.
        context_.run(pip_install_command(python_, arguments), captured_output(timeout_seconds, true));
    }

    // The usual shape of a required install: a time-out fails with its own line, a failure
    // with pip's words in the log and the runner's error.
    void required(const QStringList& arguments, double timeout_seconds, const QString& timed_out,
                  const QString& failed) const
    {
        // The time-out is replaced by an error that carries the logged line, so the caller sees
        // the same words as the log.
        try {
            pip(arguments, timeout_seconds);
        } catch (const CommandTimeoutError&) {
            context_.log(timed_out, LogLevel::Error);
            throw VelmoraError(timed_out);
        } catch (const CommandFailedError& error) {
            context_.log(failed + u": "_qs + error_output(error), LogLevel::Error);
            // Rethrown as it is, so the caller still gets the original error with its type and
            // output.
            throw;
        }
    }

    void install_cuda() const
    {
        // Both installs are required and run in this order: when PyTorch fails, llama-cpp-python
        // is not tried.
        context_.log(u"Installing PyTorch with CUDA support..."_qs);
        required(torch_cuda_arguments(context_.addresses), timeouts_.pytorch,
                 u"PyTorch CUDA installation timed out"_qs, u"PyTorch CUDA installation failed"_qs);
        context_.log(u"PyTorch with CUDA installed successfully"_qs);

        context_.log(u"Installing Llama CPP Python with CUDA support..."_qs);
        required(llama_cuda_arguments(context_.addresses), timeouts_.pytorch,
                 u"Llama CPP Python CUDA installation timed out"_qs,
                 u"Llama CPP Python CUDA installation failed"_qs);
        context_.log(u"Llama CPP Python with CUDA installed successfully"_qs);
    }

    void install_mps() const
    {
        context_.log(u"Installing PyTorch with Metal Performance Shaders (MPS) support..."_qs);
        // No index is named for this back end, so pip takes PyTorch from its default one.
        required(torch_default_arguments(), timeouts_.pytorch, u"PyTorch MPS installation timed out"_qs,
                 u"PyTorch MPS installation failed"_qs);
        context_.log(u"PyTorch with MPS support installed successfully"_qs);
        // A failed test is only logged, so the llama-cpp-python install still follows.
        verify_mps_installation(context_, python_, timeouts_.check);

        context_.log(u"Installing Llama CPP Python with potential Metal support..."_qs);
        try {
            // The first attempt asks pip to prefer a ready-built wheel. Success returns here; a
            // failed command is only a warning and leads to the plain install below.
            pip(llama_binary_arguments(), timeouts_.llama);
            context_.log(u"Llama CPP Python installed successfully (Metal support if available)"_qs);
            return;
        } catch (const CommandFailedError& error) {
            context_.log(u"Llama CPP Python installation error: "_qs + error_output(error), LogLevel::Warning);
        }
        try {
            pip(llama_plain_arguments(), timeouts_.llama);
        } catch (const CommandCancelledError&) {
            // A cancel has to be let through before the general handler, which would log it as a
            // failed fallback.
            throw;
        } catch (const VelmoraError& error) {
            context_.log(u"Llama CPP Python fallback failed: "_qs + cut_long_lines(error.message()),
                         LogLevel::Error);
            // There is no third attempt, so this failure ends the installation.
            throw;
        }
        context_.log(u"Llama CPP Python installed successfully (CPU fallback)"_qs);
    }

    void install_rocm() const
    {
        context_.log(u"Installing PyTorch with ROCm support..."_qs);
        // The flag moves the retry out of the handler, so that it runs as an ordinary step with
        // its own error handling.
        bool fallback = false;
        try {
            pip(torch_rocm_arguments(context_.addresses), timeouts_.pytorch);
            context_.log(u"PyTorch with ROCm installed successfully"_qs);
        } catch (const CommandTimeoutError&) {
            const QString text = u"PyTorch ROCm installation timed out"_qs;
            context_.log(text, LogLevel::Error);
            // A time-out ends the step without a fallback; only a pip command that failed leads to
            // the CPU packages.
            throw VelmoraError(text);
        } catch (const CommandFailedError& error) {
            context_.log(u"PyTorch ROCm installation failed: "_qs + error_output(error), LogLevel::Error);
            context_.log(u"Falling back to CPU-only PyTorch..."_qs, LogLevel::Warning);
            fallback = true;
        }
        if (fallback) {
            try {
                // The retry gets the full time limit again: with the default of 900 s, the two
                // PyTorch attempts may take up to 1800 s together.
                pip(torch_default_arguments(), timeouts_.pytorch);
            } catch (const CommandCancelledError&) {
                throw;
            } catch (const VelmoraError& error) {
                context_.log(u"PyTorch CPU fallback failed: "_qs + cut_long_lines(error.message()),
                             LogLevel::Error);
                throw;
            }
            context_.log(u"PyTorch CPU fallback installed successfully"_qs);
        }

        context_.log(u"Installing Llama CPP Python for ROCm..."_qs);
        // Runs after either PyTorch install, since the llama-cpp-python requirement is the same
        // for both.
        required(llama_plain_arguments(), timeouts_.llama, u"Llama CPP Python ROCm installation timed out"_qs,
                 u"Llama CPP Python ROCm installation failed"_qs);
        context_.log(u"Llama CPP Python for ROCm installed successfully"_qs);
    }

    void install_cpu(bool amd_card) const
    {
        // The flag changes only this log line; the packages are the same with or without an AMD
        // card.
        context_.log(amd_card ? u"Installing PyTorch for CPU (AMD GPU without ROCm)..."_qs
                              : u"Installing PyTorch for CPU..."_qs);
        required(torch_default_arguments(), timeouts_.pytorch, u"PyTorch installation timed out"_qs,
                 u"PyTorch installation failed"_qs);
        context_.log(u"PyTorch for CPU installed successfully"_qs);

        context_.log(u"Installing Llama CPP Python for CPU..."_qs);
        required(llama_plain_arguments(), timeouts_.llama, u"Llama CPP Python installation timed out"_qs,
                 u"Llama CPP Python installation failed"_qs);
        context_.log(u"Llama CPP Python for CPU installed successfully"_qs);
    }

    // Optional: a failure or a time-out is noted and the next library follows.
    void install_libraries(QStringList& succeeded, QStringList& failed) const
    {
        context_.log(u"Installing additional libraries..."_qs);
        // Each library has a pip run of its own, so one that fails does not hold back the others.
        // The time limit is also per library: 15 names on Linux at the default 300 s can add up to
        // 4500 s before any retry.
        for (const QString& package : additional_libraries(context_.os)) {
            context_.log(u"Installing "_qs + package + u"..."_qs);
            try {
                pip({package}, timeouts_.library);
                context_.log(package + u" installed successfully"_qs);
                succeeded << package;
            } catch (const CommandTimeoutError&) {
                context_.log(u"Installation timeout for "_qs + package, LogLevel::Warning);
                failed << package;
            } catch (const CommandFailedError& error) {
                context_.log(u"Installation error for "_qs + package + u": "_qs + error_output(error),
                             LogLevel::Warning);
                // Entered as failed before the retry, which takes the name out again if it
                // succeeds.
                failed << package;
                if (package == u"PyQt5"_qs && context_.os == Os::Linux)
                    retry_pyqt5(succeeded, failed);
            }
        }
    }

    void check_torch(bool mps_available) const
    {
        try {
            const CommandResult result = context_.run(
                {python_, u"-c"_qs, torch_check_script(mps_available)}, captured_output(timeouts_.check));
            // A script that ends with an error, for example because torch cannot be imported, is
            // reported as a warning and does not undo the installation.
            if (result.exit_status != 0) {
                context_.log(u"⚠️ PyTorch verification failed"_qs, LogLevel::Warning);
                return;
            }
            context_.log(u"✅ PyTorch verification successful!"_qs);
            for (const QString& line : result.stdout_text.trimmed().split(u'\n')) {
                // Splitting empty output still gives one empty string, so blank lines are skipped.
                if (!line.trimmed().isEmpty())
                    context_.log(u"   "_qs + line);
            }
        } catch (const CommandCancelledError&) {
            throw;
        } catch (const VelmoraError& error) {
            context_.log(u"Could not verify PyTorch installation: "_qs + error.message(), LogLevel::Warning);
        }
    }

private:
    void retry_pyqt5(QStringList& succeeded, QStringList& failed) const
    {
        context_.log(u"Trying PyQt5 alternative installation..."_qs);
        try {
            // Without its dependencies, PyQt5 can still be installed when one of them was the
            // cause of the failure. They are then not installed by this command.
            pip({u"PyQt5"_qs, u"--no-deps"_qs}, timeouts_.library);
        } catch (const CommandCancelledError&) {
            throw;
        } catch (const VelmoraError&) {
            // The name is already in the failed list, so nothing more has to be recorded.
            return;
        }
        context_.log(u"PyQt5 installed with alternative method"_qs);
        // Moved from one list to the other, so the report counts the package once.
        failed.removeAll(u"PyQt5"_qs);
        succeeded << u"PyQt5"_qs;
    }

    InstallContext& context_;
    QString python_;
    DependencyTimeouts timeouts_;
};

}  // namespace

void install_python_deps(InstallContext& context, const QString& install_dir)
{
    install_python_deps(context, install_dir, DependencyTimeouts{});
}

void install_python_deps(InstallContext& context, const QString& install_dir,
                         const DependencyTimeouts& timeouts)
{
    const QString venv_folder = context.venv_folder(install_dir);
    context.log(u"Installing dependencies in: "_qs + install_dir);
    const QString python = find_interpreter(context, venv_folder);
    // Looked up only for the log: a missing pip file does not stop the installation, because the
    // installs use the interpreter in any case.
    const QString pip = venv_pip(context.os, venv_folder);
    if (!QFileInfo::exists(pip)) {
        context.log(u"Pip executable not found at: "_qs + pip, LogLevel::Warning);
        context.log(u"Will use python -m pip instead"_qs);
    }

    const DependencyInstaller installer(context, python, timeouts);
    // Chosen once and used for both the installs and the report.
    const TorchBackend backend = choose_backend(context.system_info);
    switch (backend) {
    case TorchBackend::Cuda: installer.install_cuda(); break;
    case TorchBackend::Mps: installer.install_mps(); break;
    case TorchBackend::Rocm: installer.install_rocm(); break;
    case TorchBackend::AmdWithoutRocm: installer.install_cpu(true); break;
    case TorchBackend::Cpu: installer.install_cpu(false); break;
    }

    QStringList succeeded;
    QStringList failed;
    // Must run before the report, which reads both lists.
    installer.install_libraries(succeeded, failed);
    for (const QString& line : dependency_report(backend, succeeded, failed))
        context.log(line);

    // Comes last because a library's own requirements can make pip change the torch version; the
    // check then sees the final state.
    installer.check_torch(context.system_info.mps_available);
}

void verify_mps_installation(InstallContext& context, const QString& python_path, double timeout_seconds)
{
    try {
        // The script ends with 0 only after the matrix product has run on the MPS device. Missing
        // MPS and a Python exception both end with 1.
        const CommandResult result =
            context.run({python_path, u"-c"_qs, mps_test_script()}, captured_output(timeout_seconds));
        if (result.exit_status == 0) {
            context.log(u"✅ MPS verification successful!"_qs, LogLevel::Success);
            for (const QString& line : result.stdout_text.trimmed().split(u'\n')) {
                if (!line.trimmed().isEmpty())
                    context.log(u"   "_qs + line);
            }
        } else {
            context.log(u"⚠️ MPS verification failed"_qs, LogLevel::Warning);
            context.log(u"Error: "_qs + cut_long_lines(result.stderr_text.trimmed()), LogLevel::Warning);
        }
    } catch (const CommandCancelledError&) {
        // Only a cancel leaves this function as an error from the command; the runner's other
        // VelmoraError failures become a warning.
        throw;
    } catch (const VelmoraError& error) {
        context.log(u"Could not verify MPS: "_qs + error.message(), LogLevel::Warning);
    }
}
