/*
 * Chooses how to show a folder on this system, then does it and reports the result.
 * folder_open_plan only decides; open carries the plan out, does nothing while busy, and emits
 * finished, whose second argument is true just when a program started and then failed.
 */
#include "launcher/folder_opener.h"

#include <QDesktopServices>
#include <QUrl>

FolderOpenPlan folder_open_plan(Os os, const QString& folder, const FindExecutable& find)
{
    if (os == Os::Windows)
        return {FolderOpenPlan::Kind::DesktopShell, {}, {folder}};
    if (os == Os::MacOs)
        return {FolderOpenPlan::Kind::Command, find(QStringLiteral("open")), {folder}};
    // The order is the preference: with only dolphin and thunar found, dolphin is taken. With none
    // of them found, the plan falls back to a plain listing.
    for (const char* name : {"xdg-open", "nautilus", "dolphin", "thunar", "pcmanfm"}) {
        const QString program = find(QString::fromLatin1(name));
        if (!program.isEmpty())
            return {FolderOpenPlan::Kind::Command, program, {folder}};
    }
    return {FolderOpenPlan::Kind::Listing, find(QStringLiteral("ls")),
            {QStringLiteral("-la"), folder}};
}

namespace {

QString command_text(const QString& program, const QStringList& arguments)
{
    // For messages only: the words are not quoted. The process gets the list itself, so a folder
    // with spaces stays one argument.
    QStringList words{program};
    words << arguments;
    return words.join(u' ');
}

}  // namespace

void FolderOpener::open(const FolderOpenPlan& plan)
{
    if (busy())
        return;
    if (plan.kind == FolderOpenPlan::Kind::DesktopShell) {
        const bool ok = QDesktopServices::openUrl(QUrl::fromLocalFile(plan.arguments.value(0)));
        emit finished(ok, false, ok ? QString() : QStringLiteral("the desktop shell refused to open it"));
        return;
    }
    if (plan.program.isEmpty()) {
        emit finished(false, false, QStringLiteral("no program to open folders was found"));
        return;
    }
    auto* process = new QProcess(this);
    process_ = process;
    // A listing goes to the launcher's own standard output; file managers keep theirs.
    process->setProcessChannelMode(QProcess::ForwardedChannels);
    const QString command = command_text(plan.program, plan.arguments);
    connect(process, &QProcess::errorOccurred, this, [this, process](QProcess::ProcessError error) {
        // A program that could not start gives no finished signal of the process, so it is
        // reported here. A crash raises both signals and is left to the handler below, or it would
        // be reported twice.
        if (error != QProcess::FailedToStart)
            return;
        process->deleteLater();
        emit finished(false, false, process->errorString());
    });
    connect(process, &QProcess::finished, this,
            [this, process, command](int code, QProcess::ExitStatus status) {
                process->deleteLater();
                if (status == QProcess::NormalExit && code == 0) {
                    emit finished(true, false, {});
                } else if (status == QProcess::CrashExit) {
                    emit finished(false, true,
                                  QStringLiteral("Command '") + command + QStringLiteral("' crashed."));
                } else {
                    // A listing that ends with code 2 gives "Command '/bin/ls -la /data' returned
                    // non-zero exit status 2."
                    emit finished(false, true,
                                  QStringLiteral("Command '") + command
                                      + QStringLiteral("' returned non-zero exit status ")
                                      + QString::number(code) + u'.');
                }
            });
    process->start(plan.program, plan.arguments);
}
