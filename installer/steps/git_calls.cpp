/*
 * Assembles the command line, environment and run options for Git calls; git_run_options joins a
 * context's system and environment to the caller's options.
 */
#include "installer/steps/git_calls.h"

#include "installer/steps/install_context.h"

QStringList git_clone_command(const QStringList& options, const QString& address, const QString& folder)
{
    return QStringList{u"git"_qs, u"clone"_qs} + options + QStringList{u"--"_qs, address, folder};
}

QProcessEnvironment git_environment(Os os, QProcessEnvironment base)
{
    // Filled before the inserts: with only these few variables set, Git would start without PATH
    // and the rest.
    if (base.isEmpty())
        base = QProcessEnvironment::systemEnvironment();
    base.insert(u"GIT_TERMINAL_PROMPT"_qs, u"0"_qs);
    // Git Credential Manager would otherwise open its own sign-in window.
    base.insert(u"GCM_INTERACTIVE"_qs, u"never"_qs);
    if (os == Os::Windows) {
        base.insert(u"GIT_CONFIG_NOSYSTEM"_qs, u"1"_qs);
        base.insert(u"LC_ALL"_qs, u"C.UTF-8"_qs);
    }
    return base;
}

RunOptions git_run_options(const InstallContext& context, RunOptions options)
{
    // Replaces any environment the caller had put into the options.
    options.environment = git_environment(context.os, context.environment);
    return options;
}
