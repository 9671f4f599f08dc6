/*
 * Starts the server of a given tree to see whether it answers, then stops it again.
 * check_new_server launches main.py on a spare loopback port, has wait_until_ready poll it over
 * HTTP, and turns a failure into a VelmoraError that quotes the end of the server's log. The wait
 * reports trouble as text, with an empty string for success, so the process can be stopped before
 * the error is thrown.
 */
#include "installer/update/health_check.h"

#include "core/http_client.h"
#include "core/server_readiness.h"
#include "installer/pipeline/install_context.h"
#include "installer/platform/process_identity.h"
#include "installer/steps/dependency_rules.h"
#include "installer/uninstall/uninstaller.h"

#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QHostAddress>
#include <QTcpServer>
#include <QUrl>

namespace {

QStringList last_lines(const QString& path, int count)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return {};
    // No more than the last 16384 bytes are read: a log of 20000 bytes is read from offset 3616,
    // so the first line found may be a fragment.
    if (file.size() > 16384)
        file.seek(file.size() - 16384);
    QStringList lines = QString::fromUtf8(file.readAll()).split(u'\n', Qt::SkipEmptyParts);
    // With 25 lines and a count of 10 the result starts at index 15; with 4 lines the maximum
    // gives 0 and the whole list is kept.
    return lines.mid(std::max<qsizetype>(0, lines.size() - count));
}

}  // namespace

bool server_answers(const QString& host, quint16 port)
{
    const QUrl url = readiness_url(host, QString::number(port));
    try {
        // Any status counts; a redirect is an answer too, not a place to go.
        return http_request(HttpRequest{QStringLiteral("GET"), url.toString(), {}, 2000, false}).status > 0;
    } catch (const VelmoraError&) {
        return false;
    }
}

QString wait_until_ready(DetachedProcess& server, const QString& host, quint16 port, int readiness_ms,
                         const std::function<bool()>& cancelled)
{
    // The deadline is tested after the request, so even a readiness_ms of 0 gives the server one
    // chance to answer.
    const QDeadlineTimer deadline(readiness_ms);
    for (;;) {
        if (cancelled && cancelled())
            return QStringLiteral("the update was cancelled");
        if (const std::optional<int> status = server.exit_status(0))
            return QStringLiteral("it ended with exit status %1 before it answered").arg(*status);
        if (server_answers(host, port))
            return {};
        if (deadline.hasExpired())
            return QStringLiteral("it did not answer on %1:%2 within %3 s").arg(host).arg(port).arg(readiness_ms / 1000);
        server.exit_status(readiness_interval_ms);
    }
}

quint16 free_local_port()
{
    QTcpServer probe;
    if (!probe.listen(QHostAddress::LocalHost, 0))
        throw VelmoraError(QStringLiteral("No free port on 127.0.0.1 to check the new server on"));
    return probe.serverPort();
}

void check_new_server(InstallContext& context, const QString& folder, int readiness_ms,
                      const std::function<void(qint64 pid)>& started)
{
    const quint16 port = free_local_port();
    const QString python = venv_python(context.os, QDir(folder).filePath(QStringLiteral("env")));
    const QString output = QDir(folder).filePath(QStringLiteral(".velmora-check.log"));
    QProcessEnvironment environment =
        context.environment.isEmpty() ? QProcessEnvironment::systemEnvironment() : context.environment;
    // last_lines decodes the log as UTF-8, so Python has to write it that way whatever the locale.
    environment.insert(QStringLiteral("PYTHONIOENCODING"), QStringLiteral("utf-8"));
    context.log(QStringLiteral("Checking the new server on 127.0.0.1:%1...").arg(port));
    DetachedProcess server = start_detached(
        python,
        {QDir(folder).filePath(QStringLiteral("main.py")), QStringLiteral("--host"), QStringLiteral("127.0.0.1"),
         QStringLiteral("--port"), QString::number(port)},
        folder, environment, output);
    if (started)
        started(server.pid());
    const QString problem = wait_until_ready(server, QStringLiteral("127.0.0.1"), port, readiness_ms,
                                             [&context] { return context.cancelled(); });
    // Asked again because a server that failed may have ended already, and its id could by now
    // belong to another process.
    if (!server.exit_status(0))
        stop_process(server.pid(), server_stop_grace_ms);
    if (!problem.isEmpty()) {
        QString message = QStringLiteral("The new server failed its check: ") + problem;
        const QStringList lines = last_lines(output, 10);
        if (!lines.isEmpty())
            message += QStringLiteral("\nIts last lines:\n") + lines.join(u'\n');
        throw VelmoraError(message);
    }
    // Reached only on success: after a failure the log stays in the folder.
    QFile::remove(output);
    context.log(QStringLiteral("The new server answered"), LogLevel::Success);
}
