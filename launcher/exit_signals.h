#pragma once

#include <QObject>

class QSocketNotifier;

// Termination requests from outside (SIGTERM, SIGINT, SIGHUP), delivered as a signal on the
// UI thread so the launcher can stop its server the orderly way before it exits. Also makes a
// closed standard output harmless (SIGPIPE ignored): logging must never end the launcher.
// One instance at a time.
class ExitSignals : public QObject {
    Q_OBJECT
public:
    explicit ExitSignals(QObject* parent = nullptr);
    ~ExitSignals() override;

    static void ignore_broken_pipe();

signals:
    void received(int signal_number);

private:
    QSocketNotifier* notifier_ = nullptr;
};
