#include "installer/steps/toolchain.h"

#include "installer/steps/not_available.h"

void install_python_func(InstallContext&, const QString&)
{
    throw_not_available("install_python_func");
}

void install_cmake_func(InstallContext&, const QString&)
{
    throw_not_available("install_cmake_func");
}

void install_git_func(InstallContext&, const QString&)
{
    throw_not_available("install_git_func");
}

void install_buildtools_func(InstallContext&, const QString&)
{
    throw_not_available("install_buildtools_func");
}

void install_cuda_func(InstallContext&, const QString&)
{
    throw_not_available("install_cuda_func");
}
