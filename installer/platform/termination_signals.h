#pragma once

#include <functional>

// Calls `handler` on a thread of its own when the program is asked to end (Ctrl+C, a
// terminating signal, the console closing), instead of dying on the spot with its tools
// still running. Call it before any other thread starts.
void call_on_termination(std::function<void()> handler);
