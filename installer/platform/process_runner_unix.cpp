#include "installer/platform/process_runner.h"

// Outside Windows a child needs nothing beyond what QProcess already does.
void prepare_platform_start(QProcess&, const RunOptions&) {}
