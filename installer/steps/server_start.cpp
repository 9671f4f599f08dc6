/*
 * Starts the installed server as a detached process and tells in the log what became of it.
 * start_server picks the program, prepares the output file and probes the address before the
 * start, because a port that already answers would make a later answer meaningless. The new
 * process goes into the installation record before the wait for its answer begins. The wait then
 * ends with the server's exit, its first answer or the deadline.
 */
#include "installer/steps/server_start.h"

#include "installer/platform/detached_start.h"
#include "installer/platform/process_identity.h"
#include "installer/steps/server_files.h"

#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTcpSocket>
#include <QThread>

namespace {

// The whole wait for a first answer, in milliseconds. It is checked between probes, so a slow
// probe can stretch it a little.
constexpr int answer_wait_ms = 10000;
constexpr int last_lines = 10;

QString environment_interpreter(const InstallContext& context, const QString& install_dir)
{
    const QDir venv(context.venv_folder(install_dir));
    return venv.filePath(context.os == Os::Windows ? QStringLiteral("Scripts/python.exe")
                                                   : QStringLiteral("bin/python"));
}

// Tests only that a TCP connection is accepted; nothing is sent, so any program listening there
// counts. A probe blocks for up to 500 ms, and abort() drops the connection at once.
bool answers(const ServerAddress& address)
{
    QTcpSocket socket;
    socket.connectToHost(address.host, address.port);
    const bool connected = socket.waitForConnected(500);
    socket.abort();
    return connected;
}

QString address_text(const ServerAddress& address)
{
    return address.host + u':' + QString::number(address.port);
}

// Reads at most about the last 16 KB, so a log grown over many starts stays cheap to show. A file
// that cannot be opened gives an empty list, and the caller then leaves the excerpt out.
QStringList tail_lines(const QString& path, int count)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return {};
    const qint64 keep = 16384;
    if (file.size() > keep)
        file.seek(file.size() - keep);
    QStringList lines = QString::fromUtf8(file.readAll()).split(u'\n', Qt::SkipEmptyParts);
    // Blank lines are already gone here, so `count` applies to lines with text: of 25 lines with a
    // count of 10, mid(15) keeps the last ten.
    if (lines.size() > count)
        lines = lines.mid(lines.size() - count);
    return lines;
}

// logs/ is the user's alone: the server's output may hold what it was asked and answered.
QString prepare_output_file(InstallContext& context, const QString& install_dir)
{
    const QString folder = QDir(install_dir).filePath(QStringLiteral("logs"));
    if (!QDir().mkpath(folder))
        throw VelmoraError(u"Cannot create the folder "_qs + folder);
    // The folder is closed to others before the file is created inside it. The owner needs the
    // execute bit to enter it.
    if (context.os != Os::Windows)
        QFile::setPermissions(folder, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
    const QString path = QDir(folder).filePath(QStringLiteral("server.log"));
    QFile file(path);
    // Append creates the file if it is missing and keeps the output of earlier starts. Opening it
    // here also shows, before anything is launched, whether it can be written.
    if (!file.open(QIODevice::Append))
        throw VelmoraError(u"Cannot write "_qs + path + u": "_qs + file.errorString());
    file.close();
    if (context.os != Os::Windows)
        QFile::setPermissions(path, QFileDevice::ReadOwner | QFileDevice::WriteOwner);
    return path;
}

// Tells what became of the start: the success line only once the server answers. Something
// that answered before the start is no sign of this server.
void report_start(InstallContext& context, DetachedProcess& server, const QString& output,
                  const ServerAddress& address, bool answered_before, const QString& success_line)
{
    const QDeadlineTimer deadline(answer_wait_ms);
    for (;;) {
        // The exit is checked before the address, so a server that has ended is not reported as
        // started because another program answers.
        if (const std::optional<int> status = server.exit_status(0)) {
            context.log(u"❌ The server ended at once with exit status %1"_qs.arg(*status), LogLevel::Error);
            const QStringList lines = tail_lines(output, last_lines);
            if (!lines.isEmpty())
                context.log(u"Last lines of "_qs + output + u":\n"_qs + lines.join(u'\n'), LogLevel::Error);
            return;
        }
        // With an earlier answer on the address no probe can prove anything, so the loop then only
        // watches for an exit until the deadline. A server that fails over the occupied port
        // within that time is reported with its last lines.
        if (!answered_before && answers(address)) {
            context.log(success_line);
            return;
        }
        if (deadline.hasExpired())
            break;
        // An exit noticed here is left to the check at the top of the next pass, which does the
        // reporting.
        if (server.exit_status(200))
            continue;
    }
    if (answered_before)
        context.log(u"⚠️ Something else already answers on %1: the server may not be reachable there (see %2)"_qs
                        .arg(address_text(address), output),
                    LogLevel::Warning);
    else
        context.log(u"⚠️ The server runs but has not answered on %1 yet; it may still be starting (see %2)"_qs
                        .arg(address_text(address), output),
                    LogLevel::Warning);
}

// The uninstall stops this server only while the same process still runs: its id and start
// time go into the record.
void record_started(InstallContext& context, const QString& install_dir, qint64 pid)
{
    // The system can give a finished process's id to a new one; the start time tells the two
    // apart.
    context.record().set_server({pid, process_start_time(pid)});
    const QString logs = QDir(install_dir).filePath(QStringLiteral("logs"));
    if (QFileInfo(logs).isDir())
        context.record().set_logs(logs);
    // At once, not after the wait for its answer: whoever reads the record meanwhile (a run that
    // follows one killed here) must find the server it started.
    (void)context.record().write();
}

}  // namespace

ServerAddress server_address(const QString& install_dir)
{
    ServerAddress address;
    QFile env(QDir(install_dir).filePath(QStringLiteral(".env")));
    if (!env.open(QIODevice::ReadOnly | QIODevice::Text))
        return address;
    while (!env.atEnd()) {
        const QString line = QString::fromUtf8(env.readLine()).trimmed();
        const qsizetype equals = line.indexOf(u'=');
        if (equals < 0)
            continue;
        // Only the first '=' separates, so a value may contain more of them. A commented line such
        // as "#PORT=9000" gives the name "#PORT" and matches nothing.
        const QString name = line.left(equals).trimmed();
        const QString value = line.mid(equals + 1).trimmed();
        if (name == u"HOST" && !value.isEmpty())
            address.host = value == u"0.0.0.0" ? QStringLiteral("127.0.0.1")
                                               : value == u"::" ? QStringLiteral("::1") : value;
        bool ok = false;
        // "8080" is taken; "70000", "0" and "abc" leave the port as it was. The range check must
        // precede the cast, which would turn 70000 into 4464.
        const uint port = value.toUInt(&ok);
        if (name == u"PORT" && ok && port > 0 && port < 65536)
            address.port = quint16(port);
    }
    return address;
}

// Errors end here as log lines, so a server that does not start does not fail the installation
// that called it.
void start_server(InstallContext& context, const QString& install_dir)
{
    try {
        const QProcessEnvironment environment = context.environment.isEmpty()
                                                    ? QProcessEnvironment::systemEnvironment()
                                                    : context.environment;
        const QString executable =
            QDir(install_dir).filePath(u"bin/"_qs + server_executable_name(context.os));
        QString program = executable;
        QStringList arguments;
        QString success_line = QStringLiteral("✅ Server started via executable!");
        // Without the prebuilt program the server runs from main.py with the environment's
        // interpreter. The success line changes along with it, so the log tells which way was
        // used.
        if (!QFileInfo::exists(executable)) {
            context.log(QStringLiteral("Executable not found, falling back to Python mode"));
            program = environment_interpreter(context, install_dir);
            arguments = {QDir(install_dir).filePath(QStringLiteral("main.py"))};
            success_line = QStringLiteral("✅ Server started via main.py!");
        }
        const QString output = prepare_output_file(context, install_dir);
        const ServerAddress address = server_address(install_dir);
        // Must come before the start; afterwards an answer could not be told from the new server's
        // own.
        const bool answered_before = answers(address);
        DetachedProcess server = start_detached(program, arguments, install_dir, environment, output);
        // Comes before report_start, which can take ten seconds, so that the record names the
        // process during the wait.
        record_started(context, install_dir, server.pid());
        context.log(u"Server output: "_qs + output);
        report_start(context, server, output, address, answered_before, success_line);
    } catch (const VelmoraError& e) {
        context.log(u"❌ Startup error: "_qs + e.message(), LogLevel::Error);
    } catch (const std::exception& e) {
        context.log(u"❌ Startup error: "_qs + QString::fromLocal8Bit(e.what()), LogLevel::Error);
    }
}
