#include "installer/platform/standard_streams.h"

#include <unistd.h>

// Outside Windows the streams already carry the bytes the installer writes (UTF-8).
void prepare_standard_streams() {}

bool standard_output_is_terminal() { return isatty(STDOUT_FILENO) == 1; }
