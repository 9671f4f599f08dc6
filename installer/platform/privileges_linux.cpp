#include "installer/platform/privileges.h"

#include <QFile>

#include <cstdio>
#include <vector>

#include <unistd.h>

bool check_admin()
{
    return geteuid() == 0;
}

ElevationOutcome request_elevation(const QString& program, const QStringList& arguments)
{
    QList<QByteArray> words{QByteArrayLiteral("sudo"), QFile::encodeName(program)};
    for (const QString& a : arguments)
        words << QFile::encodeName(a);
    std::vector<char*> argv;
    for (QByteArray& w : words)
        argv.push_back(w.data());
    argv.push_back(nullptr);
    std::fflush(stdout);
    std::fflush(stderr);
    execvp("sudo", argv.data());
    return {};  // only reached when sudo could not replace this process
}
