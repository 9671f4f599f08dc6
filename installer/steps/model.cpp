#include "installer/steps/model.h"

#include "installer/steps/not_available.h"

void download_model(InstallContext&, const QString&)
{
    throw_not_available("download_model");
}
