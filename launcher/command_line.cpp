#include "launcher/command_line.h"

std::optional<QString> command_line_answer(const QStringList& arguments, const QString& version)
{
    for (const QString& argument : arguments.mid(1)) {
        if (argument == u"--help" || argument == u"-h")
            return QStringLiteral("Usage: velmora-launcher [options]\n"
                                  "Velmora - Launcher & Control Panel: starts, stops and configures the "
                                  "local Velmora server.\n\n"
                                  "Options:\n"
                                  "  -h, --help     Show this help and exit.\n"
                                  "  -v, --version  Show the version and exit.\n");
        if (argument == u"--version" || argument == u"-v")
            return QStringLiteral("velmora-launcher ") + version + u'\n';
    }
    return std::nullopt;
}
