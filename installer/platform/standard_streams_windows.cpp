/*
 * Prepares and queries the standard streams through Win32 console calls.
 */
#include "installer/platform/standard_streams.h"

#include <QByteArray>
#include <QtGlobal>

#include <windows.h>

void prepare_standard_streams()
{
    const HANDLE out = GetStdHandle(STD_OUTPUT_HANDLE);
    const HANDLE err = GetStdHandle(STD_ERROR_HANDLE);
    // GetStdHandle gives null when the program has no such stream and INVALID_HANDLE_VALUE when it
    // fails.
    const bool has_streams = out != nullptr && out != INVALID_HANDLE_VALUE && err != nullptr
                             && err != INVALID_HANDLE_VALUE;
    // The installer writes UTF-8 bytes; a console must be told to show them as such.
    if (has_streams && (GetFileType(out) != FILE_TYPE_CHAR || SetConsoleOutputCP(CP_UTF8)))
        return;
    qputenv("PYTHONIOENCODING", "utf-8");
}

bool standard_output_is_terminal()
{
    const HANDLE out = GetStdHandle(STD_OUTPUT_HANDLE);
    DWORD mode = 0;
    // GetConsoleMode succeeds only on a console, so redirected output gives false.
    return out != nullptr && out != INVALID_HANDLE_VALUE && GetConsoleMode(out, &mode) != 0;
}
