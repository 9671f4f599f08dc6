/*
 * Moves and hard-links entries with single Win32 calls on wide, backslashed paths, and turns the
 * error code of a failed move into readable text.
 */
#include "installer/platform/file_moves.h"

#include <QDir>

#include <windows.h>

namespace {

QString system_message(DWORD code)
{
    // FormatMessageW allocates the buffer itself and stores its address here, hence the cast of
    // &text below and the LocalFree() after the copy.
    wchar_t* text = nullptr;
    const DWORD length = FormatMessageW(FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM
                                            | FORMAT_MESSAGE_IGNORE_INSERTS,
                                        nullptr, code, 0, reinterpret_cast<wchar_t*>(&text), 0, nullptr);
    // A code the system has no text for gives length 0 and a message such as "system error 1234".
    QString message = length ? QString::fromWCharArray(text, int(length)).trimmed()
                             : QStringLiteral("system error %1").arg(code);
    LocalFree(text);
    return message;
}

std::wstring native(const QString& path)
{
    return QDir::toNativeSeparators(path).toStdWString();
}

}  // namespace

bool move_entry(const QString& from, const QString& to, QString* error)
{
    // Without MOVEFILE_COPY_ALLOWED a move to another volume fails instead of copying, and
    // without MOVEFILE_REPLACE_EXISTING nothing at `to` is replaced.
    if (MoveFileExW(native(from).c_str(), native(to).c_str(), MOVEFILE_WRITE_THROUGH))
        return true;
    if (error)
        *error = system_message(GetLastError());
    return false;
}

bool hard_link_file(const QString& from, const QString& to)
{
    // CreateHardLinkW takes the new name first, the reverse of this function's own order.
    return CreateHardLinkW(native(to).c_str(), native(from).c_str(), nullptr) != 0;
}
