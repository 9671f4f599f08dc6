/*
 * Settles the system at compile time, so the answer never changes within a build.
 */
#include "core/os.h"

Os current_os()
{
#if defined(Q_OS_WIN) || defined(_WIN32)
    return Os::Windows;
#elif defined(__APPLE__)
    return Os::MacOs;
#elif defined(__linux__)
    return Os::Linux;
#else
    return Os::Other;
#endif
}
