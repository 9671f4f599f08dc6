#include "installer/pipeline/install_pipeline.h"

#include "installer/pipeline/installation_lock.h"
#include "installer/steps/installation_marker.h"
#include "installer/steps/plugin_build_rules.h"

#include <QDir>
#include <QFileInfo>

#include <filesystem>
#include <memory>
#include <optional>
#include <system_error>

namespace {

// Creates the installation folder with its missing parents; an existing folder is fine.
// Returns whether it made the folder.
// `made_for_lock`: the lock had to be made inside the folder, which did not exist before.
bool create_install_folder(const QString& path, bool made_for_lock)
{
    if (path.trimmed().isEmpty())
        throw VelmoraError(QStringLiteral("No installation folder was given"));
    const QFileInfo info(path);
    if (info.exists() && !info.isDir())
        throw VelmoraError(QStringLiteral("The installation folder is a file: ") + path);
    const bool existed = info.exists() && !made_for_lock;
    std::error_code ec;
    std::filesystem::create_directories(std::filesystem::path(path.toStdU16String()), ec);
    if (ec || !QFileInfo(path).isDir())
        throw VelmoraError(QStringLiteral("Cannot create the installation folder: ") + path
                           + (ec ? QStringLiteral(" (") + QString::fromLocal8Bit(ec.message()) + u')' : QString()));
    // Marks the folder as ours, so that a later step may clean it without touching a folder
    // of the user's own.
    if (!existed)
        write_installation_marker(path);
    return !existed;
}

// The record is written after every step; a record that cannot be written is worth one
// warning, not the installation.
void write_record(InstallContext& context, bool& warned)
{
    // The marker is the installer's own file, whichever step wrote it.
    const QString folder = context.record().folder();
    if (has_installation_marker(folder))
        context.record().add_other(QDir(folder).filePath(QString::fromUtf16(installation_marker_name)));
    if (const auto error = context.record().write(); error && !warned) {
        warned = true;
        context.log(QStringLiteral("Could not write the installation record in %1: %2")
                        .arg(context.record().folder(), *error),
                    LogLevel::Warning);
    }
}

// A line feed or tab in a path would reach .env, scripts and log lines as a second line or a
// split word; such a path is refused before anything is made. The message shows it escaped.
void refuse_control_characters(const QString& path)
{
    bool found = false;
    QString shown;
    for (const QChar c : path) {
        if (c.category() != QChar::Other_Control) {
            shown += c;
            continue;
        }
        found = true;
        switch (c.unicode()) {
        case u'\n': shown += QStringLiteral("\\n"); break;
        case u'\r': shown += QStringLiteral("\\r"); break;
        case u'\t': shown += QStringLiteral("\\t"); break;
        default: shown += QStringLiteral("\\x%1").arg(uint(c.unicode()), 2, 16, QLatin1Char('0'));
        }
    }
    if (found)
        throw VelmoraError(QStringLiteral("the path ") + shown + QStringLiteral(" contains a control character"));
}

// Runs one piece of the run and turns whatever it throws into a message.
template <typename Work>
std::optional<QString> failure_of(Work&& work)
{
    try {
        work();
        return std::nullopt;
    } catch (const VelmoraError& e) {
        return e.message();
    } catch (const std::exception& e) {
        return QStringLiteral("Unexpected error: ") + QString::fromLocal8Bit(e.what());
    } catch (...) {
        return QStringLiteral("Unexpected error of unknown kind");
    }
}

QString not_available(const QString& name)
{
    return name + QStringLiteral(": not available yet");
}

}  // namespace

PipelineOutcome install_process(InstallContext& context, const StepOperations& operations,
                                const std::function<void()>& succeeded)
{
    PipelineOutcome outcome;
    const auto fail = [&](const QString& error) {
        // Stopped on request: whatever the step said on its way out, nothing went wrong.
        if (context.cancelled())
            context.log(QStringLiteral("Installation cancelled"), LogLevel::Warning);
        else
            context.log(QStringLiteral("Installation failed: ") + error, LogLevel::Error);
        outcome.success = false;
        outcome.error = error;
        return outcome;
    };

    QList<PipelineStep> steps;
    std::unique_ptr<InstallationLock> folder_lock;
    bool record_warned = false;
    if (auto error = failure_of([&] {
            const InstallOptions options = context.options();
            outcome.install_dir = options.install_path;
            refuse_control_characters(options.install_path);
            refuse_control_characters(options.vst_path);
            if (!options.skip_vst_build) {
                if (const auto problem = plugin_build_path_problem(outcome.install_dir, context.os))
                    throw VelmoraError(*problem);
            }
            if (!outcome.install_dir.trimmed().isEmpty()) {
                try {
                    folder_lock = lock_installation_folder(outcome.install_dir);
                } catch (const NoLockPossibleError&) {
                    // A folder that cannot be made at all is the problem to tell, with the
                    // system's reason; one that stands but takes no lock is refused as such.
                    create_install_folder(outcome.install_dir, false);
                    throw;
                }
            }
            const bool created = create_install_folder(outcome.install_dir, folder_lock && folder_lock->made_folder());
            context.set_work_folder(outcome.install_dir);
            context.record().begin(outcome.install_dir, created);
            write_record(context, record_warned);
            steps = operations.choose_steps ? operations.choose_steps(options) : build_step_list(options);
        }))
        return fail(*error);

    const qsizetype n = steps.size();
    for (qsizetype i = 0; i < n; ++i) {
        const PipelineStep& step = steps[i];
        context.update_progress(double(i) / double(n) * 100.0,
                                QStringLiteral("Étape %1/%2: %3").arg(i + 1).arg(n).arg(step.name));
        context.log(QStringLiteral("Startup: ") + step.name);
        QString returned;
        auto error = failure_of([&] {
            context.throw_if_cancelled();
            const auto found = operations.steps.find(step.id);
            if (found == operations.steps.end() || !found->second)
                throw VelmoraError(not_available(step.name));
            returned = found->second(context, outcome.install_dir);
        });
        if (step.id == StepId::DownloadSource && !returned.isEmpty())
            context.record().move_to(returned);
        write_record(context, record_warned);
        if (error) {
            context.log(QStringLiteral("Error during ") + step.name + QStringLiteral(": ") + *error,
                        LogLevel::Error);
            return fail(*error);
        }
        context.log(QStringLiteral("Finished: ") + step.name, LogLevel::Success);
        if (step.id == StepId::DownloadSource && !returned.isEmpty()) {
            outcome.install_dir = returned;
            context.set_work_folder(returned);
        }
    }

    if (auto error = failure_of([&] {
            context.update_progress(100, QStringLiteral("Installation completed successfully!"));
            context.log(QStringLiteral("🎉 Velmora installation completed successfully!"),
                        LogLevel::Success);
            if (succeeded)
                succeeded();
        }))
        return fail(*error);
    // The server start reports its own problems; whatever escapes it still leaves the
    // installation a success.
    if (auto error = failure_of([&] {
            if (context.options().start_after_install && operations.start_server)
                operations.start_server(context, outcome.install_dir);
        }))
        context.log(QStringLiteral("Error starting server: ") + *error, LogLevel::Error);
    write_record(context, record_warned);
    outcome.success = true;
    return outcome;
}

FinalMessage final_message(const PipelineOutcome& outcome)
{
    if (outcome.success)
        return {false, QStringLiteral("Success"),
                QStringLiteral("Installation completed successfully!\n\nCheck the log for configuration details.")};
    return {true, QStringLiteral("Error"), QStringLiteral("Installation failed:\n") + outcome.error};
}
