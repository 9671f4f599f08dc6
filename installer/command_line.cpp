#include "installer/command_line.h"

#include <QCommandLineOption>
#include <QCommandLineParser>

#include <algorithm>
#include <string_view>

namespace {

// The yes/no options, by their name on the command line, with the option each one sets.
const std::map<QString, QString>& flag_fields()
{
    static const std::map<QString, QString> fields{
        {QStringLiteral("install-python"), QStringLiteral("install_python")},
        {QStringLiteral("install-cmake"), QStringLiteral("install_cmake")},
        {QStringLiteral("install-git"), QStringLiteral("install_git")},
        {QStringLiteral("install-buildtools"), QStringLiteral("install_buildtools")},
        {QStringLiteral("install-cuda"), QStringLiteral("install_cuda")},
        {QStringLiteral("run-benchmark"), QStringLiteral("run_benchmark")},
        {QStringLiteral("auto-copy-vst"), QStringLiteral("auto_copy_vst")},
        {QStringLiteral("start-after-install"), QStringLiteral("start_after_install")},
        {QStringLiteral("skip-vst-build"), QStringLiteral("skip_vst_build")},
    };
    return fields;
}

const QString install_path_name = QStringLiteral("install-path");
const QString vst_path_name = QStringLiteral("vst-path");
const QString keep_models_name = QStringLiteral("keep-models");
const QString ref_name = QStringLiteral("ref");

// What the toolkit itself reads from a window's command line (QGuiApplication, QApplication
// and the X11 platform). The window accepts them, and passes them on when it restarts
// elevated.
const QStringList& toolkit_value_options()
{
    static const QStringList names{
        QStringLiteral("platform"),      QStringLiteral("platformpluginpath"), QStringLiteral("platformtheme"),
        QStringLiteral("plugin"),        QStringLiteral("qwindowgeometry"),    QStringLiteral("qwindowicon"),
        QStringLiteral("qwindowtitle"),  QStringLiteral("session"),            QStringLiteral("display"),
        QStringLiteral("geometry"),      QStringLiteral("style"),              QStringLiteral("stylesheet"),
        QStringLiteral("name"),          QStringLiteral("title"),              QStringLiteral("qmljsdebugger")};
    return names;
}

const QStringList& toolkit_switches()
{
    static const QStringList names{QStringLiteral("reverse"), QStringLiteral("nograb"), QStringLiteral("dograb"),
                                   QStringLiteral("sync"), QStringLiteral("widgetcount"),
                                   QStringLiteral("testability")};
    return names;
}

void declare_options(QCommandLineParser& parser)
{
    // "-style fusion" is the toolkit's option "style", never the letters s, t, y, l, e.
    parser.setSingleDashWordOptionMode(QCommandLineParser::ParseAsLongOptions);
    parser.addOption(QCommandLineOption(QStringList{QStringLiteral("h"), QStringLiteral("help")}));
    parser.addOption(QCommandLineOption(QStringList{QStringLiteral("v"), QStringLiteral("version")}));
    for (const char* name : {"unattended", "uninstall", "dry-run", "repair", "force", "update", "rollback", "yes"})
        parser.addOption(QCommandLineOption(QString::fromLatin1(name)));
    for (const QString& name : {install_path_name, vst_path_name, keep_models_name, ref_name})
        parser.addOption(QCommandLineOption(name, QString(), QStringLiteral("value")));
    for (const auto& [name, field] : flag_fields())
        parser.addOption(QCommandLineOption(name, QString(), QStringLiteral("value")));
    for (const QString& name : toolkit_value_options()) {
        QCommandLineOption option(name, QString(), QStringLiteral("value"));
        option.setFlags(QCommandLineOption::HiddenFromHelp);
        parser.addOption(option);
    }
    for (const QString& name : toolkit_switches()) {
        QCommandLineOption option(name);
        option.setFlags(QCommandLineOption::HiddenFromHelp);
        parser.addOption(option);
    }
}

std::optional<bool> yes_no(const QString& value)
{
    const QString v = value.toLower();
    if (v == u"yes" || v == u"true" || v == u"1" || v == u"on")
        return true;
    if (v == u"no" || v == u"false" || v == u"0" || v == u"off")
        return false;
    return std::nullopt;
}

InstallerRequest bad(const QString& error, const QString& suggestion = {})
{
    InstallerRequest request;
    request.kind = InstallerRequest::Kind::BadFlag;
    request.error = error;
    request.suggestion = suggestion;
    return request;
}

qsizetype edit_distance(const QString& a, const QString& b)
{
    QList<qsizetype> row(b.size() + 1);
    for (qsizetype j = 0; j <= b.size(); ++j)
        row[j] = j;
    for (qsizetype i = 1; i <= a.size(); ++i) {
        qsizetype diagonal = row[0];
        row[0] = i;
        for (qsizetype j = 1; j <= b.size(); ++j) {
            const qsizetype above = row[j];
            row[j] = std::min({above + 1, row[j - 1] + 1, diagonal + (a[i - 1] == b[j - 1] ? 0 : 1)});
            diagonal = above;
        }
    }
    return row[b.size()];
}

// The options a user of that mode may mean, as written.
QStringList options_of(InstallerRequest::Kind kind)
{
    QStringList names{QStringLiteral("help"), QStringLiteral("version"), install_path_name, vst_path_name};
    if (kind == InstallerRequest::Kind::Uninstall) {
        names << QStringLiteral("uninstall") << QStringLiteral("dry-run") << keep_models_name;
    } else if (kind == InstallerRequest::Kind::Repair) {
        names << QStringLiteral("repair") << QStringLiteral("dry-run") << QStringLiteral("force");
    } else {
        names << QStringLiteral("unattended") << QStringLiteral("uninstall");
        for (const auto& [name, field] : flag_fields())
            names << name;
    }
    return names;
}

// "--install-path" for "--instal-path": the closest option within a few typing slips, else empty.
QString nearest_option(const QString& name, InstallerRequest::Kind kind)
{
    const QString typed = name.toLower();
    QString best;
    qsizetype best_distance = std::max<qsizetype>(2, typed.size() / 4) + 1;
    for (const QString& option : options_of(kind)) {
        const qsizetype distance = edit_distance(typed, option);
        if (distance < best_distance) {
            best_distance = distance;
            best = QStringLiteral("--") + option;
        }
    }
    return best;
}

// One command-line word as written: "--install-path=/x" has the name "install-path", written
// "--install-path", and a value.
struct Word {
    QString text;
    QString written;  // the word up to its '='
    QString name;     // without dashes; empty for a word that is no option
    bool has_value = false;
};

Word read_word(const QString& text)
{
    Word word{text, text.section(u'=', 0, 0), QString(), text.contains(u'=')};
    if (text.size() > 1 && text.startsWith(u'-') && text != u"--")
        word.name = word.written.mid(text.startsWith(QStringLiteral("--")) ? 2 : 1);
    return word;
}

// Outside the window every value is written NAME=VALUE, as the usage shows, and every option
// must belong to the mode. The first word that breaks that is the error, with the option that
// was likely meant when the word is none of the mode's.
std::optional<InstallerRequest> misplaced_word(const QStringList& arguments, InstallerRequest::Kind kind)
{
    const bool uninstall = kind == InstallerRequest::Kind::Uninstall;
    const bool repair = kind == InstallerRequest::Kind::Repair;
    QStringList switches = uninstall ? QStringList{QStringLiteral("uninstall"), QStringLiteral("dry-run")}
                                     : QStringList{QStringLiteral("unattended")};
    if (repair)
        switches = {QStringLiteral("repair"), QStringLiteral("dry-run"), QStringLiteral("force")};
    QStringList values{install_path_name, vst_path_name};
    if (uninstall)
        values << keep_models_name;
    else if (!repair)
        for (const auto& [name, field] : flag_fields())
            values << name;
    // Each mode words its refusals after its own name.
    const QString for_mode = repair ? QStringLiteral("unknown option for --repair: ")
                                    : QStringLiteral("unknown option for --uninstall: ");
    for (const QString& text : arguments) {
        const Word word = read_word(text);
        if (switches.contains(word.name) && !word.has_value)
            continue;
        const QString guess = options_of(kind).contains(word.name) ? QString() : nearest_option(word.name, kind);
        if (!word.has_value)
            return bad((uninstall || repair ? for_mode : QStringLiteral("unknown option or missing value: ")) + text,
                       guess);
        if (!values.contains(word.name))
            return bad((uninstall || repair ? for_mode : QStringLiteral("unknown option: ")) + word.written, guess);
    }
    return std::nullopt;
}

// The values the parser found, checked and taken in the order they were written.
std::optional<QString> take_values(const QCommandLineParser& parser, InstallerRequest& request)
{
    std::map<QString, qsizetype> taken;
    for (const QString& name : parser.optionNames()) {
        const QStringList values = parser.values(name);
        if (values.isEmpty())
            continue;  // a switch
        const QString value = values.value(taken[name]++);
        const QString written = QStringLiteral("--") + name;
        if (name == install_path_name || name == vst_path_name) {
            if (value.isEmpty())
                return written + QStringLiteral(" needs a folder");
            (name == install_path_name ? request.install_path : request.vst_path) = value;
            continue;
        }
        const std::optional<bool> on = yes_no(value);
        if (!on)
            return written + QStringLiteral(" takes yes or no, not '") + value + u'\'';
        if (name == keep_models_name)
            request.keep_models = *on;
        else
            request.flags[flag_fields().at(name)] = *on;
    }
    return std::nullopt;
}

// --update [--install-path=DIR] [--ref=REF] [--dry-run] [--yes], or --rollback
// [--install-path=DIR] [--yes]: nothing else.
InstallerRequest update_request(const QStringList& arguments, bool update)
{
    const QString mode = update ? QStringLiteral("--update") : QStringLiteral("--rollback");
    if (arguments.contains(QStringLiteral("--update")) && arguments.contains(QStringLiteral("--rollback")))
        return bad(QStringLiteral("--update and --rollback cannot be combined"));
    InstallerRequest request;
    request.kind = update ? InstallerRequest::Kind::Update : InstallerRequest::Kind::Rollback;
    QStringList switches{QStringLiteral("yes"), mode.mid(2)};
    QStringList values{install_path_name};
    if (update) {
        switches << QStringLiteral("dry-run");
        values << ref_name;
    }
    for (const QString& text : arguments) {
        const Word word = read_word(text);
        if (switches.contains(word.name) && !word.has_value) {
            request.dry_run = request.dry_run || word.name == u"dry-run";
            request.yes = request.yes || word.name == u"yes";
            continue;
        }
        if (!values.contains(word.name) || !word.has_value || text.section(u'=', 1).isEmpty())
            return bad(QStringLiteral("unknown option for %1: %2").arg(mode, word.written));
        (word.name == ref_name ? request.ref : request.install_path) = text.section(u'=', 1);
    }
    return request;
}

}  // namespace

InstallerRequest parse_installer_arguments(const QStringList& arguments)
{
    QCommandLineParser parser;
    declare_options(parser);
    // Errors are judged below, in the installer's own words; the parser only reads.
    (void)parser.parse(QStringList{QStringLiteral("velmora-installer")} + arguments);

    InstallerRequest request;
    // The mode words count only as written, alone.
    if (arguments.contains(QStringLiteral("--help")) || arguments.contains(QStringLiteral("-h"))) {
        request.kind = InstallerRequest::Kind::Help;
        return request;
    }
    if (arguments.contains(QStringLiteral("--version")) || arguments.contains(QStringLiteral("-v"))) {
        request.kind = InstallerRequest::Kind::Version;
        return request;
    }
    for (const char* mode : {"--update", "--rollback"})
        if (arguments.contains(QString::fromLatin1(mode)))
            return update_request(arguments, mode == std::string_view("--update"));
    const bool unattended = arguments.contains(QStringLiteral("--unattended"));
    const bool uninstall = arguments.contains(QStringLiteral("--uninstall"));
    const bool repair = arguments.contains(QStringLiteral("--repair"));
    if (uninstall && unattended)
        return bad(QStringLiteral("--uninstall and --unattended cannot be combined"));
    if (repair && (uninstall || unattended))
        return bad(QStringLiteral("--repair cannot be combined with --") + (uninstall ? u"uninstall"_qs : u"unattended"_qs));
    for (const QString& text : arguments) {
        const Word word = read_word(text);
        if (word.name == u"force" && !repair)
            return bad(word.written + QStringLiteral(" goes only with --repair"));
        if (!uninstall && !repair && word.name == u"dry-run")
            return bad(word.written + QStringLiteral(" goes only with --uninstall, --repair or --update"));
        if (!uninstall && word.name == keep_models_name)
            return bad(word.written + QStringLiteral(" goes only with --uninstall"));
        if (word.name == ref_name || word.name == u"yes")
            return bad(word.written + QStringLiteral(" goes only with --update"));
    }

    if (!uninstall && !unattended && !repair) {
        // A window start: the toolkit's options pass, a mistyped option of ours does not.
        QStringList unknown = parser.unknownOptionNames();
        // Older macOS Finders add the process serial number (-psn_0_1234) to what they start.
        unknown.removeIf([](const QString& name) { return name.startsWith(u"psn_"); });
        if (unknown.isEmpty())
            return request;
        for (const QString& text : arguments) {
            const Word word = read_word(text);
            if (word.name == unknown.first())
                return bad(QStringLiteral("unknown option: ") + word.written,
                           nearest_option(word.name, InstallerRequest::Kind::Unattended));
        }
        return bad(QStringLiteral("unknown option: --") + unknown.first(),
                   nearest_option(unknown.first(), InstallerRequest::Kind::Unattended));
    }

    request.kind = uninstall ? InstallerRequest::Kind::Uninstall : InstallerRequest::Kind::Unattended;
    if (repair)
        request.kind = InstallerRequest::Kind::Repair;
    if (std::optional<InstallerRequest> refused = misplaced_word(arguments, request.kind))
        return *refused;
    if (uninstall || repair)
        request.dry_run = parser.isSet(QStringLiteral("dry-run"));
    request.force = repair && parser.isSet(QStringLiteral("force"));
    if (const std::optional<QString> error = take_values(parser, request))
        return bad(*error);
    return request;
}

QString installer_usage()
{
    return QStringLiteral(
        "Usage: velmora-installer [--unattended [options]] [--help]\n"
        "  or:  velmora-installer --uninstall [--dry-run] [--install-path=DIR] [--keep-models=yes|no]\n"
        "  or:  velmora-installer --repair [--dry-run] [--force] [--install-path=DIR]\n"
        "  or:  velmora-installer --update [--install-path=DIR] [--ref=REF] [--dry-run] [--yes]\n"
        "  or:  velmora-installer --rollback [--install-path=DIR]\n"
        "\n"
        "Without options the installer opens its window.\n"
        "\n"
        "  --unattended               install without a window: log lines on standard output,\n"
        "                             exit status 0 on success, 1 on failure, 2 on a bad option,\n"
        "                             130 after Ctrl+C and 143 after SIGTERM (cancelled)\n"
        "  --install-path=DIR         installation folder (default: Velmora in your home folder)\n"
        "  --vst-path=DIR             VST3 folder (default: the one found on this machine)\n"
        "  --install-python=yes|no    install Python 3.10 (default: when it is missing)\n"
        "  --install-cmake=yes|no     install CMake (default: when it is missing)\n"
        "  --install-git=yes|no       install Git (default: when it is missing)\n"
        "  --install-buildtools=yes|no  install the Visual Studio Build Tools (Windows)\n"
        "  --install-cuda=yes|no      install the CUDA Toolkit (default: no)\n"
        "  --run-benchmark=yes|no     rate the machine at the end (default: yes)\n"
        "  --auto-copy-vst=yes|no     copy the built plugin into the VST3 folder (default: yes)\n"
        "  --start-after-install=yes|no  start the server when done (default: no)\n"
        "  --skip-vst-build=yes|no    write download instructions instead of building the plugin\n"
        "                             (default: no)\n"
        "  --help                     show this text\n"
        "  --version, -v              show the version number\n"
        "\n"
        "  --uninstall                remove what the installer put in the installation folder, the\n"
        "                             VST3 folder and on the desktop, and stop the server it\n"
        "                             started; files it did not put there are kept, and so is the\n"
        "                             launcher's config.db (exit status 0 done, 1 failure)\n"
        "  --dry-run                  with --uninstall: list what would go and what would stay\n"
        "  --keep-models=yes|no       with --uninstall: keep the downloaded model (default: no)\n"
        "  --install-path=DIR         with --uninstall: the installation to remove (default as above)\n"
        "  --vst-path=DIR             with --uninstall: a VST3 folder of your own the plugin went to\n"
        "\n"
        "  --update                   move the installation to another version of the server: the new\n"
        "                             one is built beside it, checked, and switched in by a rename;\n"
        "                             the old one is kept for --rollback (exit status 0 done, 1 failed)\n"
        "  --ref=TAG|BRANCH|COMMIT    with --update: the version to go to (default: main)\n"
        "  --dry-run                  with --update: tell what would change\n"
        "  --yes                      with --update: remove older kept versions without asking\n"
        "  --rollback                 switch back to the kept previous version (a second --rollback\n"
        "                             returns to the one it replaced)\n"
        "\n"
        "  --repair                   check each item the installation recorded (source, environment,\n"
        "                             model, .env, plugin bundle, shortcut) and mend only what is\n"
        "                             missing, changed or broken (exit status 0 when all is ok after)\n"
        "  --dry-run                  with --repair: only show the check table\n"
        "  --force                    with --repair: also restore tracked source files you changed\n"
        "\n"
        "Outside addresses can be changed with VELMORA_REPO_URL, VELMORA_JUCE_URL,\n"
        "VELMORA_SOUNDTOUCH_URL, VELMORA_PYTORCH_INDEX, VELMORA_LLAMA_CUDA_INDEX and HF_ENDPOINT.\n");
}

void apply_request(const InstallerRequest& request, InstallOptions& o)
{
    if (request.install_path)
        o.install_path = *request.install_path;
    if (request.vst_path)
        o.vst_path = *request.vst_path;
    const std::map<QString, bool*> fields{
        {QStringLiteral("install_python"), &o.install_python},
        {QStringLiteral("install_cmake"), &o.install_cmake},
        {QStringLiteral("install_git"), &o.install_git},
        {QStringLiteral("install_buildtools"), &o.install_buildtools},
        {QStringLiteral("install_cuda"), &o.install_cuda},
        {QStringLiteral("run_benchmark"), &o.run_benchmark},
        {QStringLiteral("auto_copy_vst"), &o.auto_copy_vst},
        {QStringLiteral("start_after_install"), &o.start_after_install},
        {QStringLiteral("skip_vst_build"), &o.skip_vst_build},
    };
    for (const auto& [name, value] : request.flags)
        *fields.at(name) = value;
}

QString missing_display_error(Os os, const QProcessEnvironment& environment, const QStringList& arguments)
{
    if (os == Os::Windows || os == Os::MacOs)
        return {};
    for (const char* name : {"DISPLAY", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM"}) {
        if (!environment.value(QString::fromLatin1(name)).isEmpty())
            return {};
    }
    for (const QString& text : arguments) {
        if (read_word(text).name == u"platform")
            return {};
    }
    return QStringLiteral("velmora-installer: no display to open the window on (neither DISPLAY nor "
                          "WAYLAND_DISPLAY is set); use --unattended to install without a window");
}
