#include "core/errors.h"
#include "gui/qt_prompts.h"
#include "launcher/velmora_launcher.h"

#include <QApplication>

#include <cstdio>

int main(int argc, char** argv)
{
    QApplication app(argc, argv);
    QApplication::setApplicationName(QStringLiteral("Velmora Launcher"));
    QApplication::setApplicationVersion(QStringLiteral(VELMORA_VERSION));
    QApplication::setQuitOnLastWindowClosed(false);

    QtPrompts prompts;
    try {
        VelmoraLauncher launcher(prompts);
        prompts.set_parent(launcher.root());
        return launcher.run();
    } catch (const VelmoraError& e) {
        std::fprintf(stderr, "velmora-launcher: cannot start: %s\n", e.message().toUtf8().constData());
    } catch (const std::exception& e) {
        std::fprintf(stderr, "velmora-launcher: cannot start: %s\n", e.what());
    }
    return 1;
}
