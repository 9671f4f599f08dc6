#pragma once

#include "core/os.h"
#include "installer/platform/process_runner.h"

#include <QProcessEnvironment>
#include <QString>
#include <QStringList>

class InstallContext;

// Every Git call of the installer is built here, so that none of them can wait for a password
// nobody will type or read an address as an option.

// "git clone OPTIONS -- ADDRESS FOLDER": "--" keeps an address or folder that starts with a
// dash from being read as an option.
QStringList git_clone_command(const QStringList& options, const QString& address, const QString& folder);

// Git's environment: the given one (the installer's own when empty), never asking for
// credentials (nobody could answer), and on Windows without the system-wide configuration and
// with a UTF-8 locale.
QProcessEnvironment git_environment(Os os, QProcessEnvironment base);

// Run options for a Git call of this run: `options` with Git's environment.
RunOptions git_run_options(const InstallContext& context, RunOptions options = {});
