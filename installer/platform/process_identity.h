#pragma once

#include <QString>

// A process is told apart from a later one with the same id by its start time. The text is
// the system's own measure (clock ticks since boot on Linux, seconds and microseconds on
// macOS, FILETIME on Windows); only equality counts.
// Empty when no such process runs (an ended process not yet reaped counts as ended).
QString process_start_time(qint64 pid);

// Asks the process to end (SIGTERM; on Windows there is no such request), waits up to
// `grace_ms` and then ends it. Returns whether it has ended.
bool stop_process(qint64 pid, int grace_ms);
