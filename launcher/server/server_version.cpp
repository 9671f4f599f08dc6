/*
 * Runs Git and the installer as child processes and turns what they print into text for the user.
 * read() and check_for_updates() each start one child, keep it in a pointer of their own and
 * return at once; the answer comes later from the handler for the child's end or failed start.
 * When something needed is missing, they emit the answer before returning, so signals must be
 * connected before either call. The two text functions hold no state and only reshape what a child
 * printed.
 */
#include "launcher/server/server_version.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QProcess>
#include <QRegularExpression>
#include <QStandardPaths>
#include <QTimer>

namespace {

// Git may be slow on a cold disk; the installer fetches over the network.
constexpr int git_wait_ms = 10000;
constexpr int check_wait_ms = 300000;

QString program_name()
{
#ifdef Q_OS_WIN
    return QStringLiteral("velmora-installer.exe");
#else
    return QStringLiteral("velmora-installer");
#endif
}

// A child that ends with its caller, and is stopped when it takes too long.
QProcess* start_child(QObject* owner, const QString& program, const QStringList& arguments, const QString& folder,
                      int wait_ms)
{
    auto* process = new QProcess(owner);
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    // With this set to 0, Git fails instead of waiting for a name or password that nobody can
    // type. The installer's child gets it too, and passes it on to any Git it runs unless it
    // changes it.
    environment.insert(QStringLiteral("GIT_TERMINAL_PROMPT"), QStringLiteral("0"));
    process->setProcessEnvironment(environment);
    if (!folder.isEmpty())
        process->setWorkingDirectory(folder);
    process->start(program, arguments);
    // The timer goes with the process: it never fires for one that has ended and been deleted.
    QTimer::singleShot(wait_ms, process, [process] { process->kill(); });
    return process;
}

}  // namespace

QString server_version_text(const QString& git_line)
{
    // A commit without refs leaves the third field empty, and trimming removes its tab as well.
    // The split then gives two parts, which is still valid, and parts.value(2) below yields an
    // empty string.
    const QStringList parts = git_line.trimmed().split(u'\t');
    // Accepts a full hash only: 40 hex digits, or 40 + 24 = 64 for a SHA-256 repository.
    static const QRegularExpression commit(QStringLiteral("^[0-9a-f]{40}([0-9a-f]{24})?$"));
    if (parts.size() < 2 || !commit.match(parts[0]).hasMatch())
        return QStringLiteral("unknown");
    QString tag;
    // The refs look like "HEAD -> main, tag: v2, origin/main". The first one marked as a tag wins,
    // and mid(5) drops the five characters of "tag: ", leaving "v2".
    for (const QString& name : parts.value(2).split(QStringLiteral(", ")))
        if (name.startsWith(QStringLiteral("tag: "))) {
            tag = name.mid(5);
            break;
        }
    const QString date = parts[1];
    // The three values go in with one arg() call, so a tag that itself contains "%2" is not
    // expanded again.
    if (!tag.isEmpty())
        return QStringLiteral("%1 (%2, %3)").arg(tag, parts[0].left(7), date);
    return QStringLiteral("%1 (%2)").arg(parts[0].left(7), date);
}

QString update_report_text(const QString& installer_output)
{
    // "[12:00:01] ℹ️ Installed: …": what follows the first blank after the symbol.
    static const QRegularExpression stamp(QStringLiteral("^\\[\\d\\d:\\d\\d:\\d\\d\\] \\S+ "));
    QStringList lines;
    // Blank lines are dropped, and a line without a stamp passes through unchanged. remove() edits
    // in place, hence the copy of the const line.
    for (const QString& line : installer_output.split(u'\n', Qt::SkipEmptyParts))
        lines << QString(line).remove(stamp);
    return lines.join(u'\n');
}

ServerVersion::ServerVersion(QString installer_program, QObject* parent)
    : QObject(parent), installer_program_(std::move(installer_program))
{
}

ServerVersion::~ServerVersion()
{
    for (QProcess* process : {read_.data(), check_.data()})
        if (process) {
            // waitForFinished() delivers the finished signal, so the handlers are cut off first;
            // otherwise they would emit from an object being destroyed. Each wait is limited to
            // one second.
            process->disconnect(this);
            process->kill();
            process->waitForFinished(1000);
        }
}

QString ServerVersion::find_installer_program()
{
    const QString beside = QDir(QCoreApplication::applicationDirPath()).filePath(program_name());
    if (QFileInfo(beside).isExecutable())
        return beside;
    return QStandardPaths::findExecutable(program_name());
}

void ServerVersion::read(const QString& installation_folder)
{
    // A call during a running read is dropped, even for another folder; the one answer belongs to
    // the first call.
    if (read_)
        return;
    // Without this test Git would search the parent folders and could report the commit of an
    // enclosing repository. Existence is enough, because .git is a plain file in a linked
    // worktree.
    if (!QFileInfo::exists(QDir(installation_folder).filePath(QStringLiteral(".git")))) {
        emit known(QStringLiteral("unknown"));
        return;
    }
    const QString git = QStandardPaths::findExecutable(QStringLiteral("git"));
    if (git.isEmpty()) {
        emit known(QStringLiteral("unknown"));
        return;
    }
    read_ = start_child(this, git, {QStringLiteral("log"), QStringLiteral("-1"), QStringLiteral("--format=%H%x09%cs%x09%D")},
                        installation_folder, git_wait_ms);
    // The process is captured by itself because read_ is cleared here. It is cleared before
    // known() is emitted, so a slot may call read() again. deleteLater() is needed since the
    // process is still in the middle of emitting this signal.
    connect(read_, &QProcess::finished, this, [this, process = read_.data()](int code, QProcess::ExitStatus status) {
        process->deleteLater();
        read_ = nullptr;
        const QString line = QString::fromUtf8(process->readAllStandardOutput());
        // A child killed by the timer does not end normally, so a timeout also gives "unknown".
        emit known(status == QProcess::NormalExit && code == 0 ? server_version_text(line) : QStringLiteral("unknown"));
    });
    // A process that fails to start never emits finished, so it is answered here. Other errors are
    // left alone: a crash emits both signals and would otherwise be answered twice.
    connect(read_, &QProcess::errorOccurred, this, [this, process = read_.data()](QProcess::ProcessError error) {
        if (error != QProcess::FailedToStart)
            return;
        process->deleteLater();
        read_ = nullptr;
        emit known(QStringLiteral("unknown"));
    });
}

void ServerVersion::check_for_updates(const QString& installation_folder)
{
    if (check_)
        return;
    if (installer_program_.isEmpty()) {
        emit update_check_failed(QStringLiteral("The installer (%1) was found neither beside the launcher nor on the search path")
                                     .arg(program_name()));
        return;
    }
    // Arguments go to the program without a shell, so a folder with spaces stays one argument. The
    // empty working folder means the child inherits the launcher's.
    check_ = start_child(this, installer_program_,
                         {QStringLiteral("--update"), QStringLiteral("--dry-run"),
                          QStringLiteral("--install-path=") + installation_folder},
                         QString(), check_wait_ms);
    connect(check_, &QProcess::finished, this, [this, process = check_.data()](int code, QProcess::ExitStatus status) {
        process->deleteLater();
        // Cleared before either signal goes out, so checking() is already false in the slots that
        // receive the answer.
        check_ = nullptr;
        const QString out = update_report_text(QString::fromUtf8(process->readAllStandardOutput()));
        const QString err = QString::fromUtf8(process->readAllStandardError()).trimmed();
        if (status == QProcess::NormalExit && code == 0)
            emit update_report(out);
        else
            emit update_check_failed(err.isEmpty() ? out : err);
    });
    connect(check_, &QProcess::errorOccurred, this, [this, process = check_.data()](QProcess::ProcessError error) {
        if (error != QProcess::FailedToStart)
            return;
        process->deleteLater();
        check_ = nullptr;
        emit update_check_failed(QStringLiteral("The installer could not be started: ") + process->errorString());
    });
}
