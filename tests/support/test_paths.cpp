/*
 * Finds the test paths through environment variables, with the compiled-in source folder and
 * python3 as fallbacks.
 */
#include "tests/support/test_paths.h"

#include <QDir>
#include <QFileInfo>

QString source_dir()
{
    return qEnvironmentVariable("VELMORA_SOURCE_DIR", QStringLiteral(VELMORA_SOURCE_DIR_DEFAULT));
}

QString shared_fixtures_dir()
{
    return QDir(source_dir()).filePath(QStringLiteral("tests/fixtures/shared"));
}

QString python_program()
{
    const QString configured = qEnvironmentVariable("VELMORA_PYTHON");
    // A variable that is set but empty also gives python3.
    return configured.isEmpty() ? QStringLiteral("python3") : configured;
}
