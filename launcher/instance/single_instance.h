#pragma once

#include "launcher/instance/instance_address.h"

#include <QObject>
#include <QStringList>

#include <memory>

class QLocalServer;
class QLocalSocket;
class QLockFile;

// One launcher per user session. The first start holds a lock file and listens on a local
// socket; a later start finds the lock held, hands its arguments to the running launcher
// through the socket, and ends. A lock left by a launcher that died counts as free.
class SingleInstance : public QObject {
    Q_OBJECT
public:
    enum class Claim {
        First,    // this launcher runs; later starts reach it through activated()
        Later,    // another launcher runs: hand_over() to it
        Unknown,  // the system offers no place for the lock: this launcher runs, unguarded
    };

    explicit SingleInstance(InstanceAddress address = instance_address(), QObject* parent = nullptr);
    ~SingleInstance() override;

    Claim claim();
    // A later start: gives `arguments` to the running launcher and waits until it has taken
    // them. False, with the reason in `error`, when it does not answer in time.
    bool hand_over(const QStringList& arguments, QString* error, int timeout_ms = hand_over_timeout_ms);
    // The running launcher's process, as its lock file says.
    qint64 holder_pid() const;

    // A launcher that is still building its window answers once it is built.
    static constexpr int hand_over_timeout_ms = 15000;
    // What a later start may send: its arguments, nothing larger.
    static constexpr qint64 max_message_bytes = 64 * 1024;

signals:
    // A later start asked for the window, with the arguments it was given after "--".
    void activated(const QStringList& arguments);

private:
    void serve(QLocalSocket* socket);

    InstanceAddress address_;
    std::unique_ptr<QLockFile> lock_;
    QLocalServer* server_ = nullptr;
};
