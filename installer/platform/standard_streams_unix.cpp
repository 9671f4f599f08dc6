#include "installer/program_start.h"

// Outside Windows the streams already carry the bytes the installer writes (UTF-8).
void prepare_standard_streams() {}
