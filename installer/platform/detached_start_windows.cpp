#include "installer/platform/detached_start.h"

#include <QProcess>

// Windows gives a detached process no console tie to the installer; Qt's detached start is it.
qint64 start_detached(const QString& program, const QStringList& arguments,
                      const QString& working_folder, const QProcessEnvironment& environment)
{
    QProcess process;
    process.setProgram(program);
    process.setArguments(arguments);
    process.setWorkingDirectory(working_folder);
    process.setProcessEnvironment(environment);
    process.setStandardInputFile(QProcess::nullDevice());
    qint64 pid = 0;
    if (!process.startDetached(&pid))
        throw VelmoraError(process.errorString());
    return pid;
}
