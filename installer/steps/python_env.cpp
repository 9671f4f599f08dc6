#include "installer/steps/python_env.h"

#include "installer/steps/not_available.h"

void create_venv(InstallContext&, const QString&)
{
    throw_not_available("create_venv");
}
