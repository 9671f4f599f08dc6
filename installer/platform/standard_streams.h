#pragma once

// Makes the installer's own standard streams carry UTF-8 where the system needs telling
// (Windows); where that cannot be done, asks every child to write UTF-8 instead.
void prepare_standard_streams();
// Standard output is a terminal (a line can be redrawn in place there).
bool standard_output_is_terminal();
