#pragma once

#include "launcher/server/output_pipe.h"
#include "launcher/server/server_command.h"

#include <QByteArray>
#include <QList>

#include <functional>
#include <memory>
#include <thread>

// Cuts raw output into lines at "\n", "\r" or "\r\n", also when a pair is split across reads.
// Works on bytes: a line is decoded only once it is complete, so a UTF-8 sequence cut by a
// read boundary is never judged half-read.
class LineSplitter {
public:
    // The lines completed by `bytes`, without their line ends.
    QList<QByteArray> feed(const QByteArray& bytes);
    // What is left after the last line end, as a final line (empty list when nothing is left).
    QList<QByteArray> finish();

private:
    QByteArray partial_;
    bool after_cr_ = false;
};

// UTF-8 with one U+FFFD for each malformed or cut sequence, the same as decoding the whole
// stream at once.
QString decode_output_line(const QByteArray& line);

// Reads a pipe on a thread of its own until end of file, so neither a busy UI thread nor a
// fast server can stall the other or fill the pipe. Each read's complete lines are decoded,
// classified and stamped with their arrival time, then handed to `deliver` (on the reader
// thread, in order); `ended` runs once after the last delivery.
class OutputReader {
public:
    using Deliver = std::function<void(QList<ServerLogLine> lines)>;
    OutputReader(std::unique_ptr<OutputPipe> pipe, Deliver deliver, std::function<void()> ended);
    // Stops the thread (without waiting for end of file) and closes the pipe.
    ~OutputReader();
    OutputReader(const OutputReader&) = delete;
    OutputReader& operator=(const OutputReader&) = delete;

    // Asks the thread to hand over what it holds and end, even when the pipe stays open (a
    // process the server left behind may still hold it).
    void stop();

private:
    void run();

    std::unique_ptr<OutputPipe> pipe_;
    Deliver deliver_;
    std::function<void()> ended_;
    std::thread thread_;
};
