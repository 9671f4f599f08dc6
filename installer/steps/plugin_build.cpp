#include "installer/steps/plugin_build.h"

#include "installer/steps/not_available.h"

void build_vst(InstallContext&, const QString&)
{
    throw_not_available("build_vst");
}

void skip_vst_manual(InstallContext&, const QString&)
{
    throw_not_available("skip_vst_manual");
}
