#pragma once

#include <QtGlobal>

#include <cstdint>
#include <memory>

// The pipe the server writes its output into (output_pipe_unix.cpp, output_pipe_windows.cpp).
// The launcher keeps the reading end; the writing end goes to the child and nowhere else, so the
// end of the output comes when the server and whatever it started are gone.
class OutputPipe {
public:
    // Throws VelmoraError when the system refuses a pipe.
    OutputPipe();
    ~OutputPipe();
    OutputPipe(const OutputPipe&) = delete;
    OutputPipe& operator=(const OutputPipe&) = delete;

    // The writing end as the system knows it (a file descriptor, or a HANDLE on Windows), for
    // the per-system start code to hand to the child.
    std::intptr_t write_end() const;
    // Once the child holds its own copy.
    void close_write_end();

    enum class Read { Data, End, Stopped, Failed };
    // Blocks until bytes arrive (Data: `count` of them at `data`), the output ends, stop() is
    // called or reading fails. After stop(), bytes already waiting are handed out once more.
    Read read(char* data, qsizetype capacity, qsizetype& count);
    // From any thread: wakes a blocked read().
    void stop();

private:
    struct Native;
    std::unique_ptr<Native> native_;
};
