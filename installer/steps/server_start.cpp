#include "installer/steps/server_start.h"

#include "installer/steps/not_available.h"

void start_server(InstallContext&, const QString&)
{
    throw_not_available("start_server");
}
