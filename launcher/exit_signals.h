#pragma once

#include <QObject>

// Termination requests from outside, delivered as a signal on the UI thread so the launcher
// can stop its server the orderly way before it exits: SIGTERM, SIGINT and SIGHUP on macOS and
// Linux (exit_signals_unix.cpp); on Windows Ctrl+C, Ctrl+Break, the console window closing
// and the end of the session (exit_signals_windows.cpp). Also makes a closed standard output
// harmless (SIGPIPE ignored): logging must never end the launcher. One instance at a time.
class ExitSignals : public QObject {
    Q_OBJECT
public:
    explicit ExitSignals(QObject* parent = nullptr);
    ~ExitSignals() override;

    static void ignore_broken_pipe();

signals:
    // The C library's number of the request (SIGTERM, SIGINT...).
    void received(int signal_number);

private:
    QObject* watcher_ = nullptr;  // what hears the requests, where the system needs one
};
