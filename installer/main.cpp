#include "gui/qt_prompts.h"
#include "installer/program_start.h"

#include <QApplication>

int main(int argc, char** argv)
{
    prepare_standard_streams();
    QApplication app(argc, argv);
    QApplication::setApplicationName(QStringLiteral("Velmora Installer"));
    QtPrompts prompts;
    return start_installer(prompts, InstallerHost::current(), stdout_console(),
                           [&prompts](QWidget* window) { prompts.set_parent(window); });
}
