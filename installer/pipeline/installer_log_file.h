#pragma once

#include "core/os.h"

#include <QFile>
#include <QProcessEnvironment>
#include <QString>

#include <mutex>

// Where the installer keeps its log for the user's bug reports: the system's folder for a
// user's logs.
QString installer_log_path(Os os, const QString& home, const QProcessEnvironment& environment);

// Appends lines to the installer's log file from any thread. A file that cannot be opened or
// written costs the file, never the installation.
class InstallerLogFile {
public:
    // Opens (creating folders) for appending; false with `error` set when that fails. The log
    // holds paths, addresses and errors: its folder is made 0700 and the file 0600, and an
    // existing one that others may read is tightened, which `tightened` then tells in one line.
    bool open(const QString& path, QString* error = nullptr, QString* tightened = nullptr);
    bool is_open() const;
    void append(const QString& line);

private:
    mutable std::mutex mutex_;
    QFile file_;
};
