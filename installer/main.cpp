/*
 * Starts the installer in the mode the command line asks for. The arguments are parsed before any
 * Qt application object exists, because the mode decides which kind is needed: none for help,
 * version and bad flags, a QCoreApplication for the console modes, and a QApplication for the
 * window. Console modes write through TextSink functions built here, and each returns its result
 * as the exit status. Only the window mode goes past the switch.
 */
#include "core/parent_console.h"
#include "gui/font_engine.h"
#include "gui/qt_prompts.h"
#include "installer/command_line.h"
#include "installer/unattended.h"
#include "installer/program_start.h"
#include "installer/repair/repairer.h"
#include "installer/pipeline/step_table.h"
#include "installer/uninstall/uninstaller.h"
#include "installer/update/updater.h"

#include <QApplication>
#include <QCoreApplication>
#include <QProcessEnvironment>

#include <cstdio>

namespace {

// Flushes after each line, so that a reader on a pipe sees progress at once and lines written to
// the two streams keep their order. The stream is captured as a pointer and must stay open as long
// as the sink is used.
TextSink writer_to(std::FILE* stream)
{
    return [stream](const QString& text) {
        const QByteArray bytes = text.toUtf8() + '\n';
        std::fwrite(bytes.constData(), 1, size_t(bytes.size()), stream);
        std::fflush(stream);
    };
}

// On a terminal every line first clears the progress line that may stand there.
TextSink terminal_writer_to(std::FILE* stream)
{
    return [stream](const QString& text) {
        // The carriage return goes to column one and the escape sequence erases to the end of the
        // line; without the erase, a short line would leave the tail of a longer progress line
        // behind it.
        const QByteArray bytes = "\r\x1b[K" + text.toUtf8() + '\n';
        std::fwrite(bytes.constData(), 1, size_t(bytes.size()), stream);
        std::fflush(stream);
    };
}

// Errors go to standard error after the progress line on standard output is cleared.
TextSink terminal_error_writer()
{
    return [](const QString& text) {
        std::fputs("\r\x1b[K", stdout);
        // Flushed before the error is written, since the clearing would otherwise stay in the
        // buffer and could wipe the error text afterwards.
        std::fflush(stdout);
        const QByteArray bytes = text.toUtf8() + '\n';
        std::fwrite(bytes.constData(), 1, size_t(bytes.size()), stderr);
        std::fflush(stderr);
    };
}

TextSink status_line_writer()
{
    return [](const QString& text) {
        // No newline is added: the cursor stays on the line, so the next status, line or error
        // replaces this one.
        const QByteArray bytes = "\r\x1b[K" + text.toUtf8();
        std::fwrite(bytes.constData(), 1, size_t(bytes.size()), stdout);
        std::fflush(stdout);
    };
}

}  // namespace

int main(int argc, char** argv)
{
    // Both calls precede the first output below, so that help and error text also go to streams
    // already set up.
    attach_parent_console();
    prepare_standard_streams();
    QStringList arguments;
    // Starts at 1 to skip the program's own name. The copy is taken before a Qt application is
    // constructed, because QApplication removes the options it recognises from argc and argv.
    for (int i = 1; i < argc; ++i)
        arguments.append(QString::fromLocal8Bit(argv[i]));
    const InstallerRequest request = parse_installer_arguments(arguments);
    switch (request.kind) {
    case InstallerRequest::Kind::Help:
        writer_to(stdout)(installer_usage());
        return 0;
    case InstallerRequest::Kind::Version:
        writer_to(stdout)(QStringLiteral("velmora-installer " VELMORA_VERSION));
        return 0;
    case InstallerRequest::Kind::BadFlag:
        // One line that says what is wrong, not the whole usage to look for it in.
        writer_to(stderr)(QStringLiteral("velmora-installer: ") + request.error);
        if (!request.suggestion.isEmpty())
            writer_to(stderr)(QStringLiteral("velmora-installer: did you mean ") + request.suggestion + u'?');
        writer_to(stderr)(QStringLiteral("Run velmora-installer --help to see every option."));
        // Status 2 tells a script that the command line was wrong, apart from the 1 returned when
        // there is no display.
        return 2;
    case InstallerRequest::Kind::Unattended: {
        // QCoreApplication needs no display, so this mode also runs over a remote shell or in a
        // script.
        QCoreApplication app(argc, argv);
        QCoreApplication::setApplicationName(QStringLiteral("Velmora Installer"));
        // Only a terminal gets the clearing sequences and the status line; output sent to a file
        // or a pipe stays plain text with one message per line.
        if (standard_output_is_terminal())
            return run_unattended(request, InstallerHost::current(), default_step_operations(),
                                  terminal_writer_to(stdout), terminal_error_writer(), status_line_writer());
        return run_unattended(request, InstallerHost::current(), default_step_operations(),
                              writer_to(stdout), writer_to(stderr));
    }
    case InstallerRequest::Kind::Uninstall: {
        QCoreApplication app(argc, argv);
        QCoreApplication::setApplicationName(QStringLiteral("Velmora Installer"));
        return run_uninstall(request, InstallerHost::current(), writer_to(stdout), writer_to(stderr));
    }
    case InstallerRequest::Kind::Repair: {
        QCoreApplication app(argc, argv);
        QCoreApplication::setApplicationName(QStringLiteral("Velmora Installer"));
        if (standard_output_is_terminal())
            return run_repair(request, InstallerHost::current(), default_step_operations(), terminal_writer_to(stdout),
                              terminal_error_writer(), status_line_writer());
        return run_repair(request, InstallerHost::current(), default_step_operations(), writer_to(stdout),
                          writer_to(stderr));
    }
    case InstallerRequest::Kind::Update:
    case InstallerRequest::Kind::Rollback: {
        QCoreApplication app(argc, argv);
        QCoreApplication::setApplicationName(QStringLiteral("Velmora Installer"));
        // The choice between the two functions works only while run_update and run_rollback have
        // the same signature.
        return (request.kind == InstallerRequest::Kind::Update ? run_update : run_rollback)(
            request, InstallerHost::current(), writer_to(stdout), writer_to(stderr));
    }
    case InstallerRequest::Kind::Window:
        break;
    }
    // Without a display the toolkit would abort; the user gets one line that says why.
    const QString no_display =
        missing_display_error(current_os(), QProcessEnvironment::systemEnvironment(), arguments);
    // Tested before QApplication is constructed, as the constructor ends the process when it finds
    // no display.
    if (!no_display.isEmpty()) {
        writer_to(stderr)(no_display);
        return 1;
    }
    // Has to stay ahead of QApplication, whose constructor loads the platform plug-in.
    choose_font_engine();
    QApplication app(argc, argv);
    // The application name is the X11 window class, and the desktop file name the Wayland app
    // id: both are how the desktop matches the window to its menu entry and icon.
    QApplication::setApplicationName(QStringLiteral("Velmora Installer"));
    QApplication::setApplicationVersion(QStringLiteral(VELMORA_VERSION));
    QGuiApplication::setDesktopFileName(QStringLiteral("org.velmora.Installer"));
    // Declared after `app`, so it is destroyed before it. It also outlives the call below, which
    // the lambda's captured reference relies on.
    QtPrompts prompts;
    return start_installer(prompts, InstallerHost::current(), stdout_console(),
                           [&prompts](QWidget* window) { prompts.set_parent(window); });
}
