#pragma once

#include "core/os.h"

#include <QObject>
#include <QPointer>
#include <QProcess>
#include <QString>
#include <QStringList>

#include <functional>

// How a folder is shown to the user on each system.
struct FolderOpenPlan {
    enum class Kind { DesktopShell, Command, Listing };
    Kind kind = Kind::Command;
    QString program;  // full path of the program to run (Command, Listing)
    QStringList arguments;
};

using FindExecutable = std::function<QString(const QString& name)>;

// Windows: the desktop shell. macOS: `open`. Others: the first file manager found on the
// search path, else a plain listing (`ls -la`) on the launcher's standard output.
FolderOpenPlan folder_open_plan(Os os, const QString& folder, const FindExecutable& find);

// Runs a plan without blocking the UI thread and reports how it ended.
class FolderOpener : public QObject {
    Q_OBJECT
public:
    using QObject::QObject;

    // Only one opening at a time; a second request while one runs is ignored.
    bool busy() const { return !process_.isNull(); }
    void open(const FolderOpenPlan& plan);

signals:
    // ok == false: `error` tells why; `subprocess` is true when a command ran and failed.
    void finished(bool ok, bool subprocess, const QString& error);

private:
    QPointer<QProcess> process_;
};
