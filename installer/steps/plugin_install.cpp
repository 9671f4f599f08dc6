#include "installer/steps/plugin_install.h"

#include "installer/steps/not_available.h"

void install_vst(InstallContext&, const QString&)
{
    throw_not_available("install_vst");
}
