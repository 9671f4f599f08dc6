#include "installer/platform/privileges.h"

#include <QFile>

#include <cstdio>
#include <vector>

#include <unistd.h>

bool check_admin()
{
    return geteuid() == 0;
}

bool standard_input_is_terminal()
{
    return isatty(STDIN_FILENO) == 1;
}

ElevationOutcome request_elevation(const QString& program, const QStringList& arguments)
{
    // pkexec keeps DISPLAY and XAUTHORITY for the window only under the installer's own polkit
    // action (packaging/), which names the installed program.
    const QByteArray asker =
        password_asker(standard_input_is_terminal(), QProcessEnvironment::systemEnvironment()).toLatin1();
    QList<QByteArray> words{asker, QFile::encodeName(program)};
    for (const QString& a : arguments)
        words << QFile::encodeName(a);
    std::vector<char*> argv;
    for (QByteArray& w : words)
        argv.push_back(w.data());
    argv.push_back(nullptr);
    std::fflush(stdout);
    std::fflush(stderr);
    execvp(asker.constData(), argv.data());
    return {};  // only reached when sudo could not replace this process
}
