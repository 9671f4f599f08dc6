#include "installer/steps/dependencies.h"

#include "installer/steps/not_available.h"

void install_python_deps(InstallContext&, const QString&)
{
    throw_not_available("install_python_deps");
}
