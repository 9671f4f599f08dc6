#pragma once

// A windowed program has no console of its own. Started from a console (`--help`, `--version`,
// `--unattended`), it writes its lines there, as a console program would; output already sent
// elsewhere (a pipe, a file) stays where it goes. Nothing to do where every program has its
// standard streams.
void attach_parent_console();
