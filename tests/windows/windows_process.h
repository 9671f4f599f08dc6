#pragma once

#include <QFile>
#include <QString>

#include <windows.h>

// The process id a stand-in wrote, once the file is there (0 until then).
inline DWORD pid_in(const QString& file)
{
    QFile f(file);
    if (!f.open(QIODevice::ReadOnly))
        return 0;
    return DWORD(f.readAll().trimmed().toULong());
}

inline bool alive(DWORD pid)
{
    const HANDLE process = OpenProcess(SYNCHRONIZE, FALSE, pid);
    if (!process)
        return false;
    const bool running = WaitForSingleObject(process, 0) == WAIT_TIMEOUT;
    CloseHandle(process);
    return running;
}
