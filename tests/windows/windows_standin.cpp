// A small Windows program the Windows tests start in place of a real tool or server: it prints
// the lines it is given, writes its process id where asked, may start a copy of itself (which
// writes into the same output), and then waits until it is ended, or ends at once.
//
//   windows_standin [--pid-file FILE] [--print TEXT]... [--spawn] [--exit CODE]
//
// --spawn starts `windows_standin --pid-file FILE.child --print "child ready"`, inheriting this
// program's output.
//
// Started as the server's interpreter (`windows_standin main.py --host H --port P ...`, the
// launcher's command line; host and port from .env when not given), it behaves as the Python stand-in server does: prints the server's
// lines, answers HTTP on host:port, and takes the same VELMORA_STANDIN_* switches where they
// make sense on Windows (see serve()). Kept free of Qt so it starts fast under Wine.

// clang-format off: winsock2 before windows.h
#include <winsock2.h>
#include <ws2tcpip.h>
#include <windows.h>
// clang-format on

#include <cstdio>
#include <cstdlib>
#include <string>

namespace {

void write_pid_file(const std::wstring& path, DWORD pid)
{
    // Written beside, then renamed: a reader never sees half a number.
    const std::wstring partial = path + L".part";
    FILE* file = _wfopen(partial.c_str(), L"w");
    if (!file)
        std::exit(3);
    std::fprintf(file, "%lu\n", pid);
    std::fclose(file);
    MoveFileExW(partial.c_str(), path.c_str(), MOVEFILE_REPLACE_EXISTING);
}

// A copy of this program that prints `line`, writes its pid to `pid_file` and waits, sharing
// this program's output; its pid, or 0.
DWORD spawn_copy(const std::wstring& pid_file, const std::wstring& line)
{
    wchar_t self[MAX_PATH];
    GetModuleFileNameW(nullptr, self, MAX_PATH);
    std::wstring command =
        L"\"" + std::wstring(self) + L"\" --pid-file \"" + pid_file + L"\" --print \"" + line + L"\"";
    STARTUPINFOW startup{};
    startup.cb = sizeof(startup);
    startup.dwFlags = STARTF_USESTDHANDLES;
    startup.hStdInput = GetStdHandle(STD_INPUT_HANDLE);
    startup.hStdOutput = GetStdHandle(STD_OUTPUT_HANDLE);
    startup.hStdError = GetStdHandle(STD_ERROR_HANDLE);
    PROCESS_INFORMATION info{};
    if (!CreateProcessW(nullptr, command.data(), nullptr, nullptr, TRUE, 0, nullptr, nullptr, &startup, &info))
        return 0;
    CloseHandle(info.hThread);
    CloseHandle(info.hProcess);
    return info.dwProcessId;
}

std::wstring switch_value(const wchar_t* name)
{
    const std::wstring variable = std::wstring(L"VELMORA_STANDIN_") + name;
    wchar_t value[1024];
    const DWORD size = GetEnvironmentVariableW(variable.c_str(), value, 1024);
    return size > 0 && size < 1024 ? std::wstring(value, size) : std::wstring();
}

void say(const char* level, const std::string& message)
{
    std::printf("%s:     %s\n", level, message.c_str());
    std::fflush(stdout);
}

std::string narrow(const std::wstring& text)
{
    std::string out;
    for (wchar_t c : text)
        out += c < 128 ? char(c) : '?';
    return out;
}

// Answers every request with the health answer, as the stand-in's /health does; after
// answering `GET /exit/CODE` it ends with CODE (a crash at a moment the test chooses).
DWORD WINAPI answer_requests(void* context)
{
    const SOCKET listener = *static_cast<const SOCKET*>(context);
    for (;;) {
        const SOCKET connection = accept(listener, nullptr, nullptr);
        if (connection == INVALID_SOCKET)
            return 0;
        std::string request;
        char buffer[1024];
        while (request.find("\r\n\r\n") == std::string::npos) {
            const int count = recv(connection, buffer, sizeof buffer, 0);
            if (count <= 0)
                break;
            request.append(buffer, count);
        }
        const std::string body = "{\"status\": \"ok\"}";
        const std::string answer = "HTTP/1.0 200 OK\r\nContent-Type: application/json\r\nContent-Length: "
                                   + std::to_string(body.size()) + "\r\nConnection: close\r\n\r\n" + body;
        send(connection, answer.data(), int(answer.size()), 0);
        shutdown(connection, SD_SEND);
        closesocket(connection);
        if (request.rfind("GET /exit/", 0) == 0) {
            const int code = std::atoi(request.c_str() + 10);
            say("ERROR", "Exiting by request with code " + std::to_string(code));
            std::exit(code);
        }
    }
}

BOOL WINAPI ignore_console_events(DWORD)
{
    return TRUE;
}

// The server: `main.py --host H --port P [--option value]... [--use-stored-keys]`.
// Switches: PID_FILE (its pid), CHILD_PID_FILE (starts a worker, a copy of this program, and
// writes the worker's pid there), CRASH=1 (ends with a traceback before it listens),
// IGNORE_SIGTERM=1 (ignores the console's end events, the nearest Windows has to SIGTERM).
int serve(int argc, wchar_t** argv)
{
    std::string host = "127.0.0.1";
    std::string environment = "dev";
    std::string audio_model;
    int port = 8000;
    // The server's fallback for what its command line leaves out: .env in its working folder.
    if (FILE* env = _wfopen(L".env", L"r")) {
        char line[1024];
        while (std::fgets(line, sizeof line, env)) {
            std::string text = line;
            while (!text.empty() && (text.back() == '\n' || text.back() == '\r'))
                text.pop_back();
            if (text.rfind("HOST=", 0) == 0)
                host = text.substr(5);
            else if (text.rfind("PORT=", 0) == 0)
                port = std::atoi(text.c_str() + 5);
        }
        std::fclose(env);
    }
    for (int i = 2; i < argc; ++i) {
        const std::wstring option = argv[i];
        if (option == L"--use-stored-keys" || i + 1 >= argc)
            continue;
        const std::wstring value = argv[++i];
        if (option == L"--host")
            host = narrow(value);
        else if (option == L"--port")
            port = _wtoi(value.c_str());
        else if (option == L"--environment")
            environment = narrow(value);
        else if (option == L"--audio-model")
            audio_model = narrow(value);
    }
    if (switch_value(L"IGNORE_SIGTERM") == L"1")
        SetConsoleCtrlHandler(ignore_console_events, TRUE);
    if (!switch_value(L"PID_FILE").empty())
        write_pid_file(switch_value(L"PID_FILE"), GetCurrentProcessId());
    say("INFO", "Starting Velmora server (environment=" + environment + ", audio model=" + audio_model + ")");
    if (switch_value(L"CRASH") == L"1") {
        say("ERROR", "Traceback (most recent call last):");
        say("ERROR", "RuntimeError: llama_model_load: failed to initialise the compute backend");
        return 1;
    }

    WSADATA data;
    if (WSAStartup(MAKEWORD(2, 2), &data) != 0)
        return 5;
    static SOCKET listener = socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(u_short(port));
    inet_pton(AF_INET, host == "0.0.0.0" ? "0.0.0.0" : "127.0.0.1", &address.sin_addr);
    if (bind(listener, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0
        || listen(listener, 16) != 0) {
        say("ERROR", "[Errno " + std::to_string(WSAGetLastError()) + "] cannot listen on " + host + ":"
                         + std::to_string(port));
        return 1;
    }
    const std::wstring child_pid_file = switch_value(L"CHILD_PID_FILE");
    if (!child_pid_file.empty()) {
        const DWORD worker = spawn_copy(child_pid_file, L"worker ready");
        say("INFO", "Started worker process [" + std::to_string(worker) + "]");
    }
    CreateThread(nullptr, 0, answer_requests, &listener, 0, nullptr);
    say("INFO", "Started server process [" + std::to_string(GetCurrentProcessId()) + "]");
    say("INFO", "Uvicorn running on http://" + host + ":" + std::to_string(port) + " (Press CTRL+C to quit)");
    Sleep(INFINITE);
    return 0;
}

bool ends_with(const std::wstring& text, const std::wstring& tail)
{
    return text.size() >= tail.size() && text.compare(text.size() - tail.size(), tail.size(), tail) == 0;
}

}  // namespace

int wmain(int argc, wchar_t** argv)
{
    if (argc > 1 && ends_with(argv[1], L"main.py"))
        return serve(argc, argv);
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
    if (spawn && (pid_file.empty() || spawn_copy(pid_file + L".child", L"child ready") == 0))
        return 4;
    if (!pid_file.empty())
        write_pid_file(pid_file, GetCurrentProcessId());
    if (exit_code >= 0)
        return exit_code;
    Sleep(INFINITE);
    return 0;
}
