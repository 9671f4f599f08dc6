#include "launcher/server/output_pipe.h"

#include "core/errors.h"

#include <QRandomGenerator>

#include <windows.h>

#include <string>

struct OutputPipe::Native {
    HANDLE read_end = INVALID_HANDLE_VALUE;
    HANDLE write_end = INVALID_HANDLE_VALUE;
    HANDLE read_done = nullptr;   // the overlapped read's event
    HANDLE stop_event = nullptr;  // set by stop(), never reset
    bool stopped = false;
};

namespace {

void close_handle(HANDLE& handle)
{
    if (handle && handle != INVALID_HANDLE_VALUE)
        CloseHandle(handle);
    handle = INVALID_HANDLE_VALUE;
}

}  // namespace

// An anonymous pipe cannot be waited on together with a stop request, so the reading end is a
// named pipe opened for overlapped reads; the server sees an ordinary write end. One instance
// only, opened by us at once: nobody else can take the server's place on it.
OutputPipe::OutputPipe() : native_(std::make_unique<Native>())
{
    const std::wstring name = L"\\\\.\\pipe\\velmora-server-output-" + std::to_wstring(GetCurrentProcessId())
                              + L'-' + std::to_wstring(QRandomGenerator::system()->generate64());
    native_->read_end = CreateNamedPipeW(
        name.c_str(), PIPE_ACCESS_INBOUND | FILE_FLAG_OVERLAPPED | FILE_FLAG_FIRST_PIPE_INSTANCE,
        PIPE_TYPE_BYTE | PIPE_READMODE_BYTE | PIPE_WAIT | PIPE_REJECT_REMOTE_CLIENTS, 1, 0, 64 * 1024, 0,
        nullptr);
    if (native_->read_end != INVALID_HANDLE_VALUE)
        native_->write_end = CreateFileW(name.c_str(), GENERIC_WRITE, 0, nullptr, OPEN_EXISTING,
                                         FILE_ATTRIBUTE_NORMAL, nullptr);
    native_->read_done = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    native_->stop_event = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    if (native_->read_end == INVALID_HANDLE_VALUE || native_->write_end == INVALID_HANDLE_VALUE
        || !native_->read_done || !native_->stop_event) {
        const DWORD error = GetLastError();
        close_handle(native_->read_end);
        close_handle(native_->write_end);
        close_handle(native_->read_done);
        close_handle(native_->stop_event);
        throw VelmoraError(QStringLiteral("cannot create the output pipe (error %1)").arg(qulonglong(error)));
    }
}

OutputPipe::~OutputPipe()
{
    close_handle(native_->read_end);
    close_handle(native_->write_end);
    close_handle(native_->read_done);
    close_handle(native_->stop_event);
}

std::intptr_t OutputPipe::write_end() const
{
    return reinterpret_cast<std::intptr_t>(native_->write_end);
}

void OutputPipe::close_write_end()
{
    close_handle(native_->write_end);
}

OutputPipe::Read OutputPipe::read(char* data, qsizetype capacity, qsizetype& count)
{
    count = 0;
    for (;;) {
        if (native_->stopped)
            return Read::Stopped;
        // Asked to stop: what the pipe holds now is handed out, then reading ends.
        if (WaitForSingleObject(native_->stop_event, 0) == WAIT_OBJECT_0)
            native_->stopped = true;
        OVERLAPPED overlapped{};
        overlapped.hEvent = native_->read_done;
        ResetEvent(native_->read_done);
        if (!ReadFile(native_->read_end, data, DWORD(qMin<qsizetype>(capacity, MAXDWORD)), nullptr, &overlapped)) {
            const DWORD error = GetLastError();
            if (error == ERROR_BROKEN_PIPE)
                return Read::End;
            if (error != ERROR_IO_PENDING)
                return Read::Failed;
            if (native_->stopped) {
                CancelIoEx(native_->read_end, &overlapped);
            } else {
                const HANDLE waits[2] = {native_->read_done, native_->stop_event};
                if (WaitForMultipleObjects(2, waits, FALSE, INFINITE) == WAIT_OBJECT_0 + 1) {
                    native_->stopped = true;
                    CancelIoEx(native_->read_end, &overlapped);
                }
            }
        }
        DWORD n = 0;
        // Waits for the cancellation too: the buffer must not be written after we return.
        if (!GetOverlappedResult(native_->read_end, &overlapped, &n, TRUE)) {
            const DWORD error = GetLastError();
            if (error == ERROR_BROKEN_PIPE)
                return Read::End;
            if (error == ERROR_OPERATION_ABORTED)
                return Read::Stopped;
            return Read::Failed;
        }
        if (n > 0) {
            count = qsizetype(n);
            return Read::Data;
        }
    }
}

void OutputPipe::stop()
{
    SetEvent(native_->stop_event);
}
