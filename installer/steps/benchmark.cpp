#include "installer/steps/benchmark.h"

#include "installer/steps/not_available.h"

void run_benchmark_func(InstallContext&, const QString&)
{
    throw_not_available("run_benchmark_func");
}
