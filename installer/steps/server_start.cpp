#include "installer/steps/server_start.h"

#include "installer/platform/detached_start.h"
#include "installer/platform/process_identity.h"
#include "installer/steps/server_files.h"

#include <QDir>
#include <QFileInfo>

namespace {

QString environment_interpreter(const InstallContext& context, const QString& install_dir)
{
    const QDir venv(context.venv_folder(install_dir));
    return venv.filePath(context.os == Os::Windows ? QStringLiteral("Scripts/python.exe")
                                                   : QStringLiteral("bin/python"));
}

// The uninstall stops this server only while the same process still runs: its id and start
// time go into the record.
void record_started(InstallContext& context, const QString& install_dir, qint64 pid)
{
    context.record().set_server({pid, process_start_time(pid)});
    const QString logs = QDir(install_dir).filePath(QStringLiteral("logs"));
    if (QFileInfo(logs).isDir())
        context.record().set_logs(logs);
}

}  // namespace

void start_server(InstallContext& context, const QString& install_dir)
{
    try {
        const QProcessEnvironment environment = context.environment.isEmpty()
                                                    ? QProcessEnvironment::systemEnvironment()
                                                    : context.environment;
        const QString executable =
            QDir(install_dir).filePath(u"bin/"_qs + server_executable_name(context.os));
        if (QFileInfo::exists(executable)) {
            record_started(context, install_dir, start_detached(executable, {}, install_dir, environment));
            context.log(QStringLiteral("✅ Server started via executable!"));
            return;
        }
        context.log(QStringLiteral("Executable not found, falling back to Python mode"));
        record_started(context, install_dir,
                       start_detached(environment_interpreter(context, install_dir),
                                      {QDir(install_dir).filePath(QStringLiteral("main.py"))},
                                      install_dir, environment));
        context.log(QStringLiteral("✅ Server started via main.py!"));
    } catch (const VelmoraError& e) {
        context.log(u"❌ Startup error: "_qs + e.message(), LogLevel::Error);
    } catch (const std::exception& e) {
        context.log(u"❌ Startup error: "_qs + QString::fromLocal8Bit(e.what()), LogLevel::Error);
    }
}
