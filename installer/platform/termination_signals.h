#pragma once

#include <functional>

// Calls `handler` on a thread of its own when the program is asked to end (Ctrl+C, a
// terminating signal, the console closing), instead of dying on the spot with its tools
// still running, with the exit status a shell gives a program ended that way: 128 + the
// signal (130 for Ctrl+C, 143 for SIGTERM). Call it before any other thread starts.
void call_on_termination(std::function<void(int exit_status)> handler);
