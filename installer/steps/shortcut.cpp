#include "installer/steps/shortcut.h"

#include "installer/steps/not_available.h"

void create_server_executable_and_shortcut(InstallContext&, const QString&)
{
    throw_not_available("create_server_executable_and_shortcut");
}
