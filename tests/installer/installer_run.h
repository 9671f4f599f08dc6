#pragma once

// The real installer program (VELMORA_INSTALLER_PROGRAM) run as a user runs it, with its
// exit status and its two output streams.
#include <QProcess>
#include <QProcessEnvironment>
#include <QString>
#include <QStringList>

struct InstallerRun {
    int status = -1;  // -1: it crashed or was killed for taking too long
    QString out;
    QString err;
};

inline InstallerRun run_installer(const QProcessEnvironment& environment, const QStringList& arguments,
                                  int timeout_ms)
{
    QProcess p;
    p.setProcessEnvironment(environment);
    p.start(QString::fromLocal8Bit(qgetenv("VELMORA_INSTALLER_PROGRAM")), arguments);
    InstallerRun run;
    if (!p.waitForStarted()) {
        run.err = u"cannot start the installer (VELMORA_INSTALLER_PROGRAM): "_qs + p.errorString();
        return run;
    }
    if (!p.waitForFinished(timeout_ms))
        p.kill();
    p.waitForFinished();
    run.status = p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -1;
    run.out = QString::fromUtf8(p.readAllStandardOutput());
    run.err = QString::fromUtf8(p.readAllStandardError());
    return run;
}
