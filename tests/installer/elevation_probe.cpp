// Calls request_elevation(argv[1], argv[2...]) the way the installer's button does. When the
// process is replaced, whatever replaced it decides the outcome; when it is not, this says so.
#include "installer/platform/privileges.h"

#include <QStringList>

#include <cstdio>

int main(int argc, char** argv)
{
    if (argc < 2)
        return 2;
    QStringList arguments;
    for (int i = 2; i < argc; ++i)
        arguments << QString::fromLocal8Bit(argv[i]);
    const ElevationOutcome outcome = request_elevation(QString::fromLocal8Bit(argv[1]), arguments);
    std::printf("not replaced (exit requested: %d)\n", outcome.exit_requested ? 1 : 0);
    return 3;
}
