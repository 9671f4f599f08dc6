#include "launcher/instance/single_instance.h"

#include <QDataStream>
#include <QDeadlineTimer>
#include <QLocalServer>
#include <QLocalSocket>
#include <QLockFile>
#include <QThread>

namespace {

constexpr quint32 message_magic = 0x564C4131;  // "VLA1"
const QByteArray taken_answer = QByteArrayLiteral("taken\n");

}  // namespace

SingleInstance::SingleInstance(InstanceAddress address, QObject* parent)
    : QObject(parent), address_(std::move(address))
{
}

SingleInstance::~SingleInstance() = default;

SingleInstance::Claim SingleInstance::claim()
{
    if (address_.lock_file.isEmpty())
        return Claim::Unknown;
    lock_ = std::make_unique<QLockFile>(address_.lock_file);
    // Never stale by age: a launcher may run for weeks. A lock whose process is gone is stale.
    lock_->setStaleLockTime(0);
    if (!lock_->tryLock(0))
        return lock_->error() == QLockFile::LockFailedError ? Claim::Later : Claim::Unknown;
    // A socket left behind by a launcher that was killed would refuse the name.
    QLocalServer::removeServer(address_.server_name);
    server_ = new QLocalServer(this);
    server_->setSocketOptions(QLocalServer::UserAccessOption);
    server_->setMaxPendingConnections(8);
    connect(server_, &QLocalServer::newConnection, this, [this] {
        while (QLocalSocket* socket = server_->nextPendingConnection())
            serve(socket);
    });
    // Without the socket this launcher still runs; later starts then report that it does
    // not answer instead of starting a second one.
    server_->listen(address_.server_name);
    return Claim::First;
}

void SingleInstance::serve(QLocalSocket* socket)
{
    connect(socket, &QLocalSocket::disconnected, socket, &QObject::deleteLater);
    connect(socket, &QLocalSocket::readyRead, socket, [this, socket] {
        if (socket->bytesAvailable() > max_message_bytes) {
            socket->abort();
            return;
        }
        QDataStream in(socket);
        in.setVersion(QDataStream::Qt_6_0);
        in.startTransaction();
        quint32 magic = 0;
        QStringList arguments;
        in >> magic >> arguments;
        if (!in.commitTransaction())
            return;  // the rest is still on its way
        if (magic != message_magic) {
            socket->abort();
            return;
        }
        socket->write(taken_answer);
        socket->flush();
        socket->disconnectFromServer();
        emit activated(arguments);
    });
}

qint64 SingleInstance::holder_pid() const
{
    qint64 pid = 0;
    QString host, application;
    if (lock_)
        lock_->getLockInfo(&pid, &host, &application);
    return pid;
}

bool SingleInstance::hand_over(const QStringList& arguments, QString* error, int timeout_ms)
{
    const QDeadlineTimer deadline(timeout_ms);
    QLocalSocket socket;
    // The running launcher may have taken the lock a moment ago and not listen yet.
    for (;;) {
        socket.connectToServer(address_.server_name);
        if (socket.waitForConnected(int(std::min<qint64>(deadline.remainingTime(), 1000))))
            break;
        if (deadline.hasExpired()) {
            *error = socket.errorString();
            return false;
        }
        socket.abort();
        QThread::msleep(100);
    }
    if (!socket_served_by(socket, holder_pid())) {
        *error = QStringLiteral("the socket %1 does not belong to it").arg(address_.server_name);
        return false;
    }
    QByteArray message;
    QDataStream out(&message, QIODevice::WriteOnly);
    out.setVersion(QDataStream::Qt_6_0);
    out << message_magic << arguments;
    if (message.size() > max_message_bytes) {
        *error = QStringLiteral("the arguments are too long");
        return false;
    }
    socket.write(message);
    QByteArray answer;
    while (!answer.endsWith('\n')) {
        if (!socket.waitForReadyRead(int(std::max<qint64>(deadline.remainingTime(), 0)))) {
            *error = socket.errorString();
            return false;
        }
        answer += socket.readAll();
    }
    if (answer != taken_answer) {
        *error = QStringLiteral("it answered something else");
        return false;
    }
    return true;
}
