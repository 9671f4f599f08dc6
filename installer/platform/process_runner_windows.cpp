#include "installer/platform/process_runner.h"

#include "installer/platform/process_identity.h"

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

namespace {

// Every tool goes into one job that ends all its processes when its last handle closes: the
// installer holds the only one, so however the installer ends, its tools end with it.
HANDLE tool_job()
{
    static const HANDLE job = [] {
        const HANDLE made = CreateJobObjectW(nullptr, nullptr);
        if (!made)
            return HANDLE(nullptr);
        JOBOBJECT_EXTENDED_LIMIT_INFORMATION limits{};
        limits.BasicLimitInformation.LimitFlags = JOB_OBJECT_LIMIT_KILL_ON_JOB_CLOSE;
        if (!SetInformationJobObject(made, JobObjectExtendedLimitInformation, &limits, sizeof limits)) {
            CloseHandle(made);
            return HANDLE(nullptr);
        }
        SetHandleInformation(made, HANDLE_FLAG_INHERIT, 0);
        return made;
    }();
    return job;
}

}  // namespace

void adopt_started_process(QProcess& process)
{
    const HANDLE job = tool_job();
    if (!job)
        return;
    const HANDLE child = OpenProcess(PROCESS_SET_QUOTA | PROCESS_TERMINATE, FALSE, DWORD(process.processId()));
    if (!child)
        return;
    AssignProcessToJobObject(job, child);
    CloseHandle(child);
}

// Windows has no process groups to speak of; the tree is ended by walking the parent links.
bool runs_in_own_group(const QStringList&)
{
    return true;
}

// The same search as a recorded server's stop: a process whose id merely equals a dead
// child's is left alone.
void end_process_tree(qint64 process_id, bool)
{
    if (process_id > 0)
        stop_process(process_id, 0);
}
