// A small Windows program the Windows tests start in place of a real tool or server: it prints
// the lines it is given, writes its process id where asked, may start a copy of itself (which
// writes into the same output), and then waits until it is ended, or ends at once.
//
//   windows_standin [--pid-file FILE] [--print TEXT]... [--spawn] [--exit CODE]
//
// --spawn starts `windows_standin --pid-file FILE.child --print "child ready"`, inheriting this
// program's output. Kept free of Qt so it starts fast under Wine.

#include <windows.h>

#include <cstdio>
#include <cstdlib>
#include <string>

namespace {

void write_pid_file(const std::wstring& path)
{
    // Written beside, then renamed: a reader never sees half a number.
    const std::wstring partial = path + L".part";
    FILE* file = _wfopen(partial.c_str(), L"w");
    if (!file)
        std::exit(3);
    std::fprintf(file, "%lu\n", GetCurrentProcessId());
    std::fclose(file);
    MoveFileExW(partial.c_str(), path.c_str(), MOVEFILE_REPLACE_EXISTING);
}

bool spawn_child(const std::wstring& pid_file)
{
    wchar_t self[MAX_PATH];
    GetModuleFileNameW(nullptr, self, MAX_PATH);
    std::wstring command = L"\"" + std::wstring(self) + L"\" --pid-file \"" + pid_file
                           + L".child\" --print \"child ready\"";
    STARTUPINFOW startup{};
    startup.cb = sizeof(startup);
    startup.dwFlags = STARTF_USESTDHANDLES;
    startup.hStdInput = GetStdHandle(STD_INPUT_HANDLE);
    startup.hStdOutput = GetStdHandle(STD_OUTPUT_HANDLE);
    startup.hStdError = GetStdHandle(STD_ERROR_HANDLE);
    PROCESS_INFORMATION info{};
    if (!CreateProcessW(nullptr, command.data(), nullptr, nullptr, TRUE, 0, nullptr, nullptr, &startup, &info))
        return false;
    CloseHandle(info.hThread);
    CloseHandle(info.hProcess);
    return true;
}

}  // namespace

int wmain(int argc, wchar_t** argv)
{
    std::wstring pid_file;
    bool spawn = false;
    int exit_code = -1;
    for (int i = 1; i < argc; ++i) {
        const std::wstring argument = argv[i];
        if (argument == L"--pid-file" && i + 1 < argc)
            pid_file = argv[++i];
        else if (argument == L"--print" && i + 1 < argc) {
            std::fwprintf(stdout, L"%ls\n", argv[++i]);
            std::fflush(stdout);
        } else if (argument == L"--spawn")
            spawn = true;
        else if (argument == L"--exit" && i + 1 < argc)
            exit_code = _wtoi(argv[++i]);
        else {
            std::fwprintf(stderr, L"windows_standin: unknown argument %ls\n", argument.c_str());
            return 2;
        }
    }
    if (spawn && (pid_file.empty() || !spawn_child(pid_file)))
        return 4;
    if (!pid_file.empty())
        write_pid_file(pid_file);
    if (exit_code >= 0)
        return exit_code;
    Sleep(INFINITE);
    return 0;
}
