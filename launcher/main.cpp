#include "core/errors.h"
#include "core/parent_console.h"
#include "core/storage_key.h"
#include "gui/font_engine.h"
#include "gui/qt_prompts.h"
#include "launcher/command_line.h"
#include "launcher/exit_signals.h"
#include "launcher/instance/single_instance.h"
#include "launcher/velmora_launcher.h"

#include <QApplication>

#include <cstdio>

int main(int argc, char** argv)
{
    attach_parent_console();
    QStringList arguments;
    for (int i = 0; i < argc; ++i)
        arguments << QString::fromLocal8Bit(argv[i]);
    // Answered before any display is opened.
    if (const std::optional<QString> answer = command_line_answer(arguments, QStringLiteral(VELMORA_VERSION))) {
        std::fputs(answer->toUtf8().constData(), stdout);
        return 0;
    }

    // The secret store's key takes longer than anything else in a start: it is derived on a
    // thread of its own while Qt starts and the window is built.
    StorageKeyDerivation key = StorageKeyDerivation::start();

    // Before the first line is logged: a closed standard output must not end the launcher.
    ExitSignals::ignore_broken_pipe();
    choose_font_engine();
    QApplication app(argc, argv);
    // The application name is the X11 window class, and the desktop file name the Wayland app
    // id: both are how the desktop matches the window to its menu entry and icon.
    QApplication::setApplicationName(QStringLiteral("Velmora Launcher"));
    QApplication::setApplicationVersion(QStringLiteral(VELMORA_VERSION));
    QGuiApplication::setDesktopFileName(QStringLiteral("org.velmora.Launcher"));
    QApplication::setQuitOnLastWindowClosed(false);

    // One launcher per session: a later start hands its arguments to the one that runs and ends.
    SingleInstance instance;
    if (instance.claim() == SingleInstance::Claim::Later) {
        QString error;
        if (instance.hand_over(forwarded_arguments(arguments), &error)) {
            std::printf("velmora-launcher: already running (process %lld); its window is brought to the front\n",
                        static_cast<long long>(instance.holder_pid()));
            return 0;
        }
        std::fprintf(stderr, "velmora-launcher: another launcher runs (process %lld) but does not answer: %s\n",
                     static_cast<long long>(instance.holder_pid()), error.toUtf8().constData());
        return 1;
    }

    QtPrompts prompts;
    try {
        VelmoraLauncher launcher(prompts, stdout_echo(), std::move(key));
        prompts.set_parent(launcher.root());
        QObject::connect(&instance, &SingleInstance::activated, &launcher, &VelmoraLauncher::bring_to_front);
        return launcher.run();
    } catch (const std::exception& e) {
        std::fprintf(stderr, "velmora-launcher: cannot start: %s\n", message_of(e).toUtf8().constData());
    }
    return 1;
}
