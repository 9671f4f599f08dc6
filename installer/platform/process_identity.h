#pragma once

#include <QString>
#include <QStringList>

// A process is told apart from a later one with the same id by its start time. The text is
// the system's own measure (clock ticks since boot on Linux, seconds and microseconds on
// macOS, FILETIME on Windows); only equality counts.
// Empty when no such process runs (an ended process not yet reaped counts as ended).
QString process_start_time(qint64 pid);

// Where the process runs from: its executable and, where the system tells it, its working
// folder. Empty entries are left out; empty when no such process runs or it may not be read.
QStringList process_locations(qint64 pid);

// Asks the process to end (SIGTERM; on Windows there is no such request), waits up to
// `grace_ms` and then ends it. A process that leads its own process group (a server started
// detached) is ended with its whole group, so its children do not outlive it. Returns whether
// it has ended.
bool stop_process(qint64 pid, int grace_ms);
