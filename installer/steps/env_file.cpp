#include "installer/steps/env_file.h"

#include "installer/steps/not_available.h"

void setup_environment(InstallContext&, const QString&)
{
    throw_not_available("setup_environment");
}
