/*
 * Runs one command as a child process and turns its raw output into whole lines. Bytes go through
 * decoder_ and then splitter_; both keep an unfinished piece between reads, so a character or line
 * cut by a read comes out whole. When the child ends, on_finished() drains the pipe, flushes the
 * last partial line, kills what is left of the group and only then emits ended().
 */
#include "launcher/server_process.h"

#include "core/errors.h"

QStringList LineSplitter::feed(const QString& text)
{
    QStringList lines;
    for (const QChar c : text) {
        // A "\r" completes its line at once, so a "\n" right after it must not add an empty one.
        // Feeding "a\r" and then "\nb\n" gives "a" and then "b".
        if (after_cr_) {
            after_cr_ = false;
            if (c == u'\n')
                continue;  // the second half of "\r\n"
        }
        if (c == u'\n' || c == u'\r') {
            lines << partial_;
            partial_.clear();
            after_cr_ = c == u'\r';
        } else {
            partial_ += c;
        }
    }
    return lines;
}

QStringList LineSplitter::finish()
{
    QStringList rest;
    if (!partial_.isEmpty())
        rest << partial_;
    partial_.clear();
    after_cr_ = false;
    return rest;
}

ServerProcess::ServerProcess(QObject* parent) : QObject(parent)
{
    process_.setProcessChannelMode(QProcess::MergedChannels);
    connect(&process_, &QProcess::readyReadStandardOutput, this, &ServerProcess::read_available);
    connect(&process_, &QProcess::finished, this, &ServerProcess::on_finished);
}

ServerProcess::~ServerProcess()
{
    // The wait can deliver finished, so on_finished() may still run and emit from here.
    if (process_.state() != QProcess::NotRunning) {
        signal_process_group(pid_, true);
        process_.waitForFinished(2000);
    }
}

void ServerProcess::start(const QStringList& command, const QProcessEnvironment& environment,
                          const QString& working_dir)
{
    process_.setProgram(command.value(0));
    process_.setArguments(command.mid(1));
    process_.setProcessEnvironment(environment);
    process_.setWorkingDirectory(working_dir);
    // Must come before start(), because the group is set up as part of launching the child.
    place_in_own_process_group(process_);
    process_.start();
    // Blocks the caller for up to ten seconds. pid_ is set only after success and otherwise stays
    // 0.
    if (!process_.waitForStarted(10000)) {
        const QString reason = process_.errorString();
        process_.kill();
        throw VelmoraError(reason);
    }
    pid_ = process_.processId();
}

void ServerProcess::read_available()
{
    const QByteArray bytes = process_.readAllStandardOutput();
    if (bytes.isEmpty())
        return;
    const QStringList lines = splitter_.feed(decoder_.decode(bytes));
    if (!lines.isEmpty())
        emit lines_ready(lines);
}

void ServerProcess::on_finished(int code, QProcess::ExitStatus status)
{
    // The last lines (often the traceback that explains the end) may still wait in the pipe.
    read_available();
    QStringList rest = splitter_.finish();
    if (!rest.isEmpty())
        emit lines_ready(rest);
    // Whatever the server started and left behind goes with it.
    signal_process_group(pid_, true);
    // A child ended by signal 9 is reported as -9.
    exit_code_ = status == QProcess::CrashExit ? -code : code;
    ended_ = true;
    emit ended(exit_code_);
}

void ServerProcess::terminate()
{
    // Once the child has ended, the system may give its number to another process, so nothing is
    // signalled any more.
    if (!ended_)
        signal_process_group(pid_, false);
}

void ServerProcess::kill()
{
    if (!ended_)
        signal_process_group(pid_, true);
}
