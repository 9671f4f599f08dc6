#include "launcher/server/server_process.h"

#include "core/errors.h"
#include "launcher/server/output_pipe.h"
#include "launcher/server/output_reader.h"

ServerProcess::ServerProcess(QObject* parent) : QObject(parent)
{
    // The child's output goes to our own pipe (handed to it by ServerChild::prepare).
    process_.setProcessChannelMode(QProcess::ForwardedChannels);
    connect(&process_, &QProcess::finished, this, &ServerProcess::on_finished);
    output_grace_.setSingleShot(true);
    connect(&output_grace_, &QTimer::timeout, this, [this] {
        if (reader_)
            reader_->stop();
    });
}

ServerProcess::~ServerProcess()
{
    if (process_.state() != QProcess::NotRunning) {
        child_.kill();
        process_.waitForFinished(2000);
    }
    // Joins the thread before this object goes: no hand-over can reach a dead receiver.
    reader_.reset();
}

void ServerProcess::start(const QStringList& command, const QProcessEnvironment& environment,
                          const QString& working_dir)
{
    auto pipe = std::make_unique<OutputPipe>();
    process_.setProgram(command.value(0));
    process_.setArguments(command.mid(1));
    process_.setProcessEnvironment(environment);
    process_.setWorkingDirectory(working_dir);
    child_.prepare(process_, *pipe);
    process_.start();
    const bool started = process_.waitForStarted(10000);
    // Only the child holds the writing end now: end of file comes when it (and whatever it
    // started) is gone.
    pipe->close_write_end();
    if (!started) {
        const QString reason = process_.errorString();
        process_.kill();
        throw VelmoraError(reason);
    }
    pid_ = process_.processId();
    child_.started(pid_);
    reader_ = std::make_unique<OutputReader>(
        std::move(pipe),
        [this](QList<ServerLogLine> lines) {
            bool post = false;
            {
                std::lock_guard lock(queue_mutex_);
                queue_.append(std::move(lines));
                post = !std::exchange(hand_out_posted_, true);
            }
            if (post)
                QMetaObject::invokeMethod(this, &ServerProcess::hand_out, Qt::QueuedConnection);
        },
        [this] { QMetaObject::invokeMethod(this, &ServerProcess::on_output_closed, Qt::QueuedConnection); });
}

void ServerProcess::hand_out()
{
    QList<ServerLogLine> batch;
    bool more = false;
    {
        std::lock_guard lock(queue_mutex_);
        if (queue_.size() <= lines_per_turn) {
            batch.swap(queue_);
            hand_out_posted_ = false;
        } else {
            batch = queue_.first(lines_per_turn);
            queue_.remove(0, lines_per_turn);
            more = true;
        }
    }
    // The rest comes on a later turn, after timers and painting had theirs.
    if (more)
        QTimer::singleShot(0, this, &ServerProcess::hand_out);
    if (!batch.isEmpty())
        emit lines_ready(batch);
    finish_if_complete();
}

void ServerProcess::on_finished(int code, QProcess::ExitStatus status)
{
    // Whatever the server started and left behind goes with it.
    child_.kill();
    exit_code_ = ServerChild::exit_code(code, status);
    exited_ = true;
    if (!output_closed_)
        output_grace_.start(output_grace_ms);
    finish_if_complete();
}

void ServerProcess::on_output_closed()
{
    output_closed_ = true;
    finish_if_complete();
}

void ServerProcess::finish_if_complete()
{
    // The last lines (often the traceback that explains the end) come before the end.
    if (ended_ || !exited_ || !output_closed_)
        return;
    {
        std::lock_guard lock(queue_mutex_);
        if (!queue_.isEmpty() || hand_out_posted_)
            return;
    }
    output_grace_.stop();
    ended_ = true;
    emit ended(exit_code_);
}

void ServerProcess::terminate()
{
    if (!exited_)
        child_.terminate();
}

void ServerProcess::kill()
{
    if (!exited_)
        child_.kill();
}
