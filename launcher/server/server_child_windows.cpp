#include "launcher/server/server_child.h"

#include "core/errors.h"
#include "launcher/server/output_pipe.h"

#include <windows.h>

#include <vector>

namespace {

// Keeps the extended start-up block alive until CreateProcess has used it.
struct StartBlock {
    STARTUPINFOEXW info{};
    std::vector<char> attribute_buffer;
    std::vector<HANDLE> handles;
    HANDLE job = nullptr;
    bool attributes_ready = false;
    bool in_job = false;  // the job was given to CreateProcess
    ~StartBlock()
    {
        if (attributes_ready)
            DeleteProcThreadAttributeList(info.lpAttributeList);
    }
};

bool inheritable(HANDLE handle)
{
    DWORD flags = 0;
    return handle != nullptr && handle != INVALID_HANDLE_VALUE && GetHandleInformation(handle, &flags)
           && (flags & HANDLE_FLAG_INHERIT) != 0;
}

}  // namespace

struct ServerChild::Native {
    HANDLE job = nullptr;
    std::shared_ptr<StartBlock> start;
};

ServerChild::ServerChild() : native_(std::make_unique<Native>()) {}

ServerChild::~ServerChild()
{
    // The job kills on close: nothing the server started outlives this object.
    if (native_->job)
        CloseHandle(native_->job);
}

void ServerChild::prepare(QProcess& process, const OutputPipe& output)
{
    if (!native_->job) {
        native_->job = CreateJobObjectW(nullptr, nullptr);
        if (!native_->job)
            throw VelmoraError(QStringLiteral("cannot create a job object for the server (error %1)")
                                   .arg(qulonglong(GetLastError())));
        JOBOBJECT_EXTENDED_LIMIT_INFORMATION limits{};
        limits.BasicLimitInformation.LimitFlags = JOB_OBJECT_LIMIT_KILL_ON_JOB_CLOSE;
        SetInformationJobObject(native_->job, JobObjectExtendedLimitInformation, &limits, sizeof(limits));
    }
    const HANDLE out = reinterpret_cast<HANDLE>(output.write_end());
    auto start = std::make_shared<StartBlock>();
    start->job = native_->job;
    native_->start = start;
    process.setCreateProcessArgumentsModifier([start, out](QProcess::CreateProcessArguments* args) {
        // A console program (python.exe) would otherwise open a console window of its own.
        args->flags |= CREATE_NO_WINDOW;
        if (!args->startupInfo)
            return;
        // Inheritable only for this start; the launcher closes its copy right after it.
        SetHandleInformation(out, HANDLE_FLAG_INHERIT, HANDLE_FLAG_INHERIT);
        args->startupInfo->dwFlags |= STARTF_USESTDHANDLES;
        args->startupInfo->hStdOutput = out;
        args->startupInfo->hStdError = out;
        args->inheritHandles = true;
        // The child inherits its standard streams and nothing else the launcher holds.
        start->handles = {out};
        if (inheritable(args->startupInfo->hStdInput) && args->startupInfo->hStdInput != out)
            start->handles.push_back(args->startupInfo->hStdInput);
        SIZE_T size = 0;
        InitializeProcThreadAttributeList(nullptr, 2, 0, &size);
        start->attribute_buffer.resize(size);
        auto* list = reinterpret_cast<LPPROC_THREAD_ATTRIBUTE_LIST>(start->attribute_buffer.data());
        if (!InitializeProcThreadAttributeList(list, 2, 0, &size))
            return;
        start->attributes_ready = true;
        if (!UpdateProcThreadAttribute(list, 0, PROC_THREAD_ATTRIBUTE_HANDLE_LIST, start->handles.data(),
                                       start->handles.size() * sizeof(HANDLE), nullptr, nullptr))
            return;
        // In the job from its first instruction: nothing it starts can slip out before.
        start->in_job = UpdateProcThreadAttribute(list, 0, PROC_THREAD_ATTRIBUTE_JOB_LIST, &start->job,
                                                  sizeof(HANDLE), nullptr, nullptr);
        start->info.StartupInfo = *args->startupInfo;
        start->info.StartupInfo.cb = sizeof(STARTUPINFOEXW);
        start->info.lpAttributeList = list;
        args->startupInfo = &start->info.StartupInfo;
        args->flags |= EXTENDED_STARTUPINFO_PRESENT;
    });
}

void ServerChild::started(qint64 pid)
{
    const bool in_job = native_->start && native_->start->in_job;
    native_->start.reset();
    if (in_job || pid <= 0)
        return;
    if (const HANDLE process = OpenProcess(PROCESS_SET_QUOTA | PROCESS_TERMINATE, FALSE, DWORD(pid))) {
        AssignProcessToJobObject(native_->job, process);
        CloseHandle(process);
    }
}

void ServerChild::terminate()
{
    // Windows has no request to end that a console program without a console can receive:
    // the server is terminated, together with everything in its job.
    if (native_->job)
        TerminateJobObject(native_->job, 1);
}

void ServerChild::kill()
{
    terminate();
}

bool ServerChild::owns(qint64 pid) const
{
    if (!native_->job || pid <= 0)
        return false;
    HANDLE process = OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, DWORD(pid));
    if (!process)
        return false;
    BOOL in_job = FALSE;
    const bool ok = IsProcessInJob(process, native_->job, &in_job);
    CloseHandle(process);
    return ok && in_job;
}

int ServerChild::exit_code(int code, QProcess::ExitStatus)
{
    return code;
}
