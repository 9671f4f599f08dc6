// A launcher as velmora-launcher runs it (window, run(), its exit handling), which starts the
// server at once and prints "READY {server pid}" once the server answers.
//   launcher_signal_probe <model file> <port>      (HOME, XDG_CONFIG_HOME and the working
//                                                   folder point at a prepared installation)
#include "launcher/exit_signals.h"
#include "launcher/server/server_process.h"
#include "launcher/server/server_supervisor.h"
#include "launcher/settings/launcher_settings.h"
#include "launcher/velmora_launcher.h"
#include "tests/support/scripted_prompts.h"

#include <QApplication>
#include <QTimer>

#include <cstdio>

int main(int argc, char** argv)
{
    ExitSignals::ignore_broken_pipe();
    QApplication app(argc, argv);
    QApplication::setQuitOnLastWindowClosed(false);
    ScriptedPrompts prompts;
    VelmoraLauncher launcher(prompts);
    launcher.settings().model_path().set(QString::fromLocal8Bit(argv[1]));
    launcher.settings().port().set(QString::fromLocal8Bit(argv[2]));
    QObject::connect(&launcher.server(), &ServerSupervisor::server_reachable, &launcher, [&launcher] {
        std::printf("READY %lld\n", static_cast<long long>(launcher.server().server_process()->pid()));
        std::fflush(stdout);
    });
    QTimer::singleShot(0, &launcher, [&launcher] { launcher.server().start_server(); });
    return launcher.run();
}
