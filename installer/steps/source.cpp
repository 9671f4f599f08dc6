#include "installer/steps/source.h"

#include "installer/steps/not_available.h"

QString download_source(InstallContext&, const QString&)
{
    throw_not_available("download_source");
}
