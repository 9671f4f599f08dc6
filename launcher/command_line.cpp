#include "launcher/command_line.h"

#include <QCommandLineOption>
#include <QCommandLineParser>

std::optional<QString> command_line_answer(const QStringList& arguments, const QString& version)
{
    // The usage below is the help text: help2man builds the manual page from it as it is.
    const QCommandLineOption help(QStringList{QStringLiteral("h"), QStringLiteral("help")});
    const QCommandLineOption show_version(QStringList{QStringLiteral("v"), QStringLiteral("version")});
    QCommandLineParser parser;
    // Qt's own options are single-dash words (-platform, -style, -reverse): read as compacted
    // letters, "-reverse" would ask for the version.
    parser.setSingleDashWordOptionMode(QCommandLineParser::ParseAsLongOptions);
    parser.addOption(help);
    parser.addOption(show_version);
    // Options of no one here are QApplication's; it reads them once the launcher starts.
    parser.parse(arguments);
    // The first of the two on the line answers.
    for (const QString& name : parser.optionNames()) {
        if (help.names().contains(name))
            return QStringLiteral("Usage: velmora-launcher [options] [-- arguments]\n"
                                  "Velmora - Launcher & Control Panel: starts, stops and configures the "
                                  "local Velmora server.\n"
                                  "One launcher runs per session: a second start brings its window to the "
                                  "front, hands it the arguments after --, and ends.\n\n"
                                  "Options:\n"
                                  "  -h, --help     Show this help and exit.\n"
                                  "  -v, --version  Show the version and exit.\n");
        if (show_version.names().contains(name))
            return QStringLiteral("velmora-launcher ") + version + u'\n';
    }
    return std::nullopt;
}

QStringList forwarded_arguments(const QStringList& arguments)
{
    const qsizetype at = arguments.indexOf(QStringLiteral("--"));
    return at < 0 ? QStringList{} : arguments.mid(at + 1);
}
