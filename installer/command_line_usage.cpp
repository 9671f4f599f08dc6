/*
 * Builds the installer's help text as one string, with usage_line laying out each option and its
 * description. The installation options come from install_option_table, the same table the
 * argument parser declares its options from, so an entry added there shows up here by itself. The
 * synopsis and the lines for the other modes are written out by hand and must be kept in step with
 * the parser.
 */
#include "installer/command_line.h"

#include "installer/pipeline/install_option_table.h"

#include <algorithm>

namespace {

// "  --install-path=DIR         installation folder …": the descriptions stand in one column,
// except after an option too long for it, which keeps two blanks before its description; each
// "\n" of a description starts another line in that column.
QString usage_line(const QString& option, const QString& description)
{
    // Counted from zero and including the two leading blanks. Nothing wraps text here, so a
    // description has to bring its own line breaks.
    constexpr qsizetype column = 29;
    const QString indent(column, u' ');
    // "--install-path=DIR" has 18 characters, so 29 - 2 - 18 gives 9 blanks. From 26 characters on
    // the difference falls below 2, and the minimum keeps option and description apart.
    const qsizetype blanks = std::max<qsizetype>(column - 2 - option.size(), 2);
    // The replacement works in place, hence the copy of the const description. The line ends with
    // its own newline, so calls can simply be joined.
    return QStringLiteral("  ") + option + QString(blanks, u' ')
           + QString(description).replace(u'\n', u'\n' + indent) + u'\n';
}

}  // namespace

QString installer_usage()
{
    // An option with a text member takes a folder and the others take yes or no, the same split
    // take_values makes when it reads them.
    QString options;
    for (const InstallOption& option : install_option_table())
        options += usage_line(QStringLiteral("--") + command_line_name(option)
                                  + (option.text ? u"=DIR"_qs : u"=yes|no"_qs),
                              QString::fromUtf8(option.help));
    // The same option can appear several times, once for each mode it means something different
    // in, so its description names the mode. "Default as above" refers back to the installation
    // options, which therefore have to come before the uninstall lines. In the longer descriptions
    // adjacent literals join into one before _qs applies, so the u prefix on the first piece and
    // the suffix on the last cover the whole text. A lone newline between calls leaves a blank
    // line between groups.
    return QStringLiteral(
               "Usage: velmora-installer [--unattended [options]] [--help]\n"
               "  or:  velmora-installer --uninstall [--dry-run] [--install-path=DIR] [--keep-models=yes|no]\n"
               "  or:  velmora-installer --repair [--dry-run] [--force] [--install-path=DIR]\n"
               "  or:  velmora-installer --update [--install-path=DIR] [--ref=REF] [--dry-run] [--yes]\n"
               "  or:  velmora-installer --rollback [--install-path=DIR]\n"
               "\n"
               "Without options the installer opens its window.\n"
               "\n")
           + usage_line(u"--unattended"_qs, u"install without a window: log lines on standard output,\n"
                                            "exit status 0 on success, 1 on failure, 2 on a bad option,\n"
                                            "130 after Ctrl+C and 143 after SIGTERM (cancelled)"_qs)
           + options + usage_line(u"--help"_qs, u"show this text"_qs)
           + usage_line(u"--version, -v"_qs, u"show the version number"_qs) + u'\n'
           + usage_line(u"--uninstall"_qs, u"remove what the installer put in the installation folder, the\n"
                                           "VST3 folder and on the desktop, and the older version an\n"
                                           "update kept, and stop the server it started; files it did\n"
                                           "not put there are kept, and so is the launcher's config.db\n"
                                           "(exit status 0 done, 1 failure)"_qs)
           + usage_line(u"--dry-run"_qs, u"with --uninstall: list what would go and what would stay"_qs)
           + usage_line(u"--keep-models=yes|no"_qs, u"with --uninstall: keep the downloaded model (default: no)"_qs)
           + usage_line(u"--install-path=DIR"_qs, u"with --uninstall: the installation to remove (default as above)"_qs)
           + usage_line(u"--vst-path=DIR"_qs, u"with --uninstall: a VST3 folder of your own the plugin went to"_qs)
           + u'\n'
           + usage_line(u"--update"_qs, u"move the installation to another version of the server: the new\n"
                                        "one is built beside it, checked, and switched in by a rename;\n"
                                        "the old one is kept for --rollback (exit status 0 done, 1 failed)"_qs)
           + usage_line(u"--ref=TAG|BRANCH|COMMIT"_qs, u"with --update: the version to go to (default: main)"_qs)
           + usage_line(u"--dry-run"_qs, u"with --update: tell what would change"_qs)
           + usage_line(u"--yes"_qs, u"with --update: remove older kept versions without asking"_qs)
           + usage_line(u"--rollback"_qs, u"switch back to the kept previous version (a second --rollback\n"
                                          "returns to the one it replaced)"_qs)
           + u'\n'
           + usage_line(u"--repair"_qs, u"check each item the installation recorded (source, environment,\n"
                                        "model, .env, plugin bundle, shortcut) and mend only what is\n"
                                        "missing, changed or broken (exit status 0 when all is ok after)"_qs)
           + usage_line(u"--dry-run"_qs, u"with --repair: only show the check table"_qs)
           + usage_line(u"--force"_qs, u"with --repair: also restore tracked source files you changed"_qs)
           + QStringLiteral(
               "\n"
               "Outside addresses can be changed with VELMORA_REPO_URL, VELMORA_JUCE_URL,\n"
               "VELMORA_SOUNDTOUCH_URL, VELMORA_PYTORCH_INDEX, VELMORA_LLAMA_CUDA_INDEX and HF_ENDPOINT.\n");
}
