#include "installer/platform/process_runner.h"

#include <QProcess>

#include <windows.h>

#include <algorithm>
#include <memory>
#include <vector>

namespace {

// Keeps the extended start-up block alive until CreateProcess has used it.
struct HandleListStart {
    STARTUPINFOEXW info{};
    std::vector<char> attribute_buffer;
    std::vector<HANDLE> handles;
    bool attributes_ready = false;
    ~HandleListStart()
    {
        if (attributes_ready)
            DeleteProcThreadAttributeList(info.lpAttributeList);
    }
};

bool inheritable(HANDLE handle)
{
    DWORD flags = 0;
    return handle != nullptr && handle != INVALID_HANDLE_VALUE
           && GetHandleInformation(handle, &flags) && (flags & HANDLE_FLAG_INHERIT) != 0;
}

}  // namespace

// No console window flashes up for each tool, and the child inherits only its standard
// streams, not every inheritable handle the installer happens to hold.
void prepare_platform_start(QProcess& process, const RunOptions& options)
{
    auto start = std::make_shared<HandleListStart>();
    const std::optional<quint32> own_flags = options.creation_flags;
    process.setCreateProcessArgumentsModifier(
        [start, own_flags](QProcess::CreateProcessArguments* args) {
            args->flags |= own_flags ? DWORD(*own_flags) : DWORD(CREATE_NO_WINDOW);
            if (!args->inheritHandles || !args->startupInfo)
                return;
            for (HANDLE h : {args->startupInfo->hStdInput, args->startupInfo->hStdOutput,
                             args->startupInfo->hStdError}) {
                if (inheritable(h) && std::find(start->handles.begin(), start->handles.end(), h)
                                          == start->handles.end())
                    start->handles.push_back(h);
            }
            if (start->handles.empty()) {
                args->inheritHandles = false;
                return;
            }
            SIZE_T size = 0;
            InitializeProcThreadAttributeList(nullptr, 1, 0, &size);
            start->attribute_buffer.resize(size);
            auto* list = reinterpret_cast<LPPROC_THREAD_ATTRIBUTE_LIST>(start->attribute_buffer.data());
            if (!InitializeProcThreadAttributeList(list, 1, 0, &size))
                return;
            start->attributes_ready = true;
            if (!UpdateProcThreadAttribute(list, 0, PROC_THREAD_ATTRIBUTE_HANDLE_LIST,
                                           start->handles.data(),
                                           start->handles.size() * sizeof(HANDLE), nullptr, nullptr))
                return;
            start->info.StartupInfo = *args->startupInfo;
            start->info.StartupInfo.cb = sizeof(STARTUPINFOEXW);
            start->info.lpAttributeList = list;
            args->startupInfo = &start->info.StartupInfo;
            args->flags |= EXTENDED_STARTUPINFO_PRESENT;
        });
}
