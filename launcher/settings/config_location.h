#pragma once

#include "core/os.h"

#include <QProcessEnvironment>
#include <QString>

// The folder that holds config.db on each system (not created here).
QString config_folder(Os os, const QProcessEnvironment& environment, const QString& home);
