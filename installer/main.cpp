#include "gui/qt_prompts.h"
#include "installer/pipeline/unattended.h"
#include "installer/program_start.h"
#include "installer/steps/step_table.h"
#include "installer/uninstall/uninstaller.h"

#include <QApplication>
#include <QCoreApplication>

#include <cstdio>

namespace {

TextWriter writer_to(std::FILE* stream)
{
    return [stream](const QString& text) {
        const QByteArray bytes = text.toUtf8() + '\n';
        std::fwrite(bytes.constData(), 1, size_t(bytes.size()), stream);
        std::fflush(stream);
    };
}

}  // namespace

int main(int argc, char** argv)
{
    prepare_standard_streams();
    QStringList arguments;
    for (int i = 1; i < argc; ++i)
        arguments.append(QString::fromLocal8Bit(argv[i]));
    const InstallerRequest request = parse_installer_arguments(arguments);
    switch (request.kind) {
    case InstallerRequest::Kind::Help:
        writer_to(stdout)(installer_usage());
        return 0;
    case InstallerRequest::Kind::BadFlag:
        writer_to(stderr)(QStringLiteral("velmora-installer: ") + request.error + u'\n');
        writer_to(stderr)(installer_usage());
        return 2;
    case InstallerRequest::Kind::Unattended: {
        QCoreApplication app(argc, argv);
        QCoreApplication::setApplicationName(QStringLiteral("Velmora Installer"));
        return run_unattended(request, InstallerHost::current(), default_step_operations(),
                              writer_to(stdout), writer_to(stderr));
    }
    case InstallerRequest::Kind::Uninstall: {
        QCoreApplication app(argc, argv);
        QCoreApplication::setApplicationName(QStringLiteral("Velmora Installer"));
        return run_uninstall(request, InstallerHost::current(), writer_to(stdout), writer_to(stderr));
    }
    case InstallerRequest::Kind::Window:
        break;
    }
    QApplication app(argc, argv);
    QApplication::setApplicationName(QStringLiteral("Velmora Installer"));
    QtPrompts prompts;
    return start_installer(prompts, InstallerHost::current(), stdout_console(),
                           [&prompts](QWidget* window) { prompts.set_parent(window); });
}
