#include "installer/command_line.h"

#include "installer/pipeline/install_option_table.h"

#include <QCommandLineOption>
#include <QCommandLineParser>

#include <algorithm>
#include <map>

namespace {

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

// The installation's options as the command line writes them: --install-path … --skip-vst-build.
QStringList install_option_names()
{
    QStringList names;
    for (const InstallOption& option : install_option_table())
        names << command_line_name(option);
    return names;
}

// The installer's own switches, short names included.
const QStringList& own_switches()
{
    static const QStringList names{
        QStringLiteral("h"),          QStringLiteral("help"),      QStringLiteral("v"),
        QStringLiteral("version"),    QStringLiteral("unattended"), QStringLiteral("uninstall"),
        QStringLiteral("dry-run"),    QStringLiteral("repair"),    QStringLiteral("force"),
        QStringLiteral("update"),     QStringLiteral("rollback"),  QStringLiteral("yes")};
    return names;
}

// The installer's own options that take a value.
QStringList own_value_options()
{
    return install_option_names() + QStringList{keep_models_name, ref_name};
}

void declare_options(QCommandLineParser& parser)
{
    // "-style fusion" is the toolkit's option "style", never the letters s, t, y, l, e.
    parser.setSingleDashWordOptionMode(QCommandLineParser::ParseAsLongOptions);
    parser.addOption(QCommandLineOption(QStringList{QStringLiteral("h"), QStringLiteral("help")}));
    parser.addOption(QCommandLineOption(QStringList{QStringLiteral("v"), QStringLiteral("version")}));
    for (const QString& name : own_switches().mid(4))
        parser.addOption(QCommandLineOption(name));
    for (const QString& name : own_value_options())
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
    if (kind == InstallerRequest::Kind::Uninstall)
        names << QStringLiteral("uninstall") << QStringLiteral("dry-run") << keep_models_name;
    else if (kind == InstallerRequest::Kind::Repair)
        names << QStringLiteral("repair") << QStringLiteral("dry-run") << QStringLiteral("force");
    else
        names << QStringLiteral("unattended") << QStringLiteral("uninstall") << install_option_names();
    names.removeDuplicates();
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
    qsizetype at = -1;  // its place among the arguments
};

Word read_word(const QString& text)
{
    Word word{text, text.section(u'=', 0, 0), QString(), text.contains(u'=')};
    if (text.size() > 1 && text.startsWith(u'-') && text != u"--")
        word.name = word.written.mid(text.startsWith(QStringLiteral("--")) ? 2 : 1);
    return word;
}

// What the parser read: the options it knows, in the order written, those it does not, and the
// words that are no option. The parser keeps no spelling, so the messages find the word that
// named an option ("-x" or "--x"), and so does the one rule it has no notion of: outside the
// window a value is written after its option's '=', never as the next word.
class Reading {
public:
    Reading(const QCommandLineParser& parser, const QStringList& arguments)
        : parser_(parser), arguments_(arguments), unknown_(parser.unknownOptionNames()),
          positional_(parser.positionalArguments())
    {
        for (const QString& name : parser.optionNames()) {
            const QString whole = name == u"h"   ? QStringLiteral("help")
                                  : name == u"v" ? QStringLiteral("version")
                                                 : name;
            if (!known_.contains(whole))
                known_ << whole;
        }
    }

    bool has(const QString& name) const { return parser_.isSet(name); }
    const QStringList& known() const { return known_; }
    const QStringList& unknown() const { return unknown_; }
    const QStringList& positional() const { return positional_; }
    QStringList values(const QString& name) const { return parser_.values(name); }

    // Each word that named the option, in order.
    QList<Word> spellings(const QString& name) const
    {
        QList<Word> words;
        for (qsizetype i = 0; i < arguments_.size(); ++i) {
            Word word = read_word(arguments_[i]);
            word.at = i;
            if (word.name == name)
                words << word;
        }
        return words;
    }
    // The parser takes the word after a value option as its value, whatever it is: in
    // "--install-path --unattended" the value is "--unattended". An option of the installer's
    // taken so is an option written where a value was due, and the option before it has none.
    // (A toolkit value may start with a dash: "-geometry -0+0".)
    std::optional<Word> option_taken_as_value() const
    {
        for (const QString& name : known_) {
            const QStringList taken = parser_.values(name);
            const bool option_word = std::any_of(taken.begin(), taken.end(), [](const QString& value) {
                const QString named = read_word(value).name;
                return own_switches().contains(named) || own_value_options().contains(named);
            });
            if (!option_word)
                continue;
            for (const Word& word : spellings(name)) {
                if (!word.has_value)
                    return word;
            }
        }
        return std::nullopt;
    }
    Word spelled(const QString& name) const
    {
        const QList<Word> words = spellings(name);
        const QString written = QStringLiteral("--") + name;
        return words.isEmpty() ? Word{written, written, name, false} : words.first();
    }
    // A word that is no option, with its place.
    Word positional_word(const QString& text) const
    {
        Word word = read_word(text);
        word.at = arguments_.indexOf(text);
        return word;
    }

private:
    const QCommandLineParser& parser_;
    const QStringList& arguments_;
    QStringList known_;
    QStringList unknown_;
    QStringList positional_;
};

// The first word, as written, that a mode does not take: an unknown option, a word that is no
// option, or a spelling of a known option that `allowed` refuses (a switch given a value, a
// value option without its '=', an option of another mode).
template <typename Allowed>
std::optional<Word> first_refused(const Reading& read, Allowed allowed)
{
    QList<Word> refused;
    for (const QString& name : read.unknown())
        refused << read.spelled(name);
    for (const QString& text : read.positional())
        refused << read.positional_word(text);
    for (const QString& name : read.known()) {
        for (const Word& word : read.spellings(name)) {
            if (!allowed(word))
                refused << word;
        }
    }
    if (refused.isEmpty())
        return std::nullopt;
    return *std::min_element(refused.begin(), refused.end(),
                             [](const Word& a, const Word& b) { return a.at < b.at; });
}

// Outside the window every value is written NAME=VALUE, as the usage shows, and every option
// must belong to the mode. A refusal names the option that was likely meant when the word is
// none of the mode's.
std::optional<InstallerRequest> misplaced_word(const Reading& read, InstallerRequest::Kind kind)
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
        values = install_option_names();
    const std::optional<Word> word = first_refused(read, [&](const Word& w) {
        return w.has_value ? values.contains(w.name) : switches.contains(w.name);
    });
    if (!word)
        return std::nullopt;
    const QString guess = options_of(kind).contains(word->name) ? QString() : nearest_option(word->name, kind);
    // Each mode words its refusals after its own name.
    if (uninstall || repair)
        return bad((repair ? QStringLiteral("unknown option for --repair: ")
                           : QStringLiteral("unknown option for --uninstall: "))
                       + (word->has_value ? word->written : word->text),
                   guess);
    if (!word->has_value)
        return bad(QStringLiteral("unknown option or missing value: ") + word->text, guess);
    return bad(QStringLiteral("unknown option: ") + word->written, guess);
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
        const InstallOption* option = option_named(name);
        if (option && option->text) {
            if (value.isEmpty())
                return written + QStringLiteral(" needs a folder");
            (option->text == &InstallOptions::install_path ? request.install_path : request.vst_path) = value;
            continue;
        }
        const std::optional<bool> on = yes_no(value);
        if (!on)
            return written + QStringLiteral(" takes yes or no, not '") + value + u'\'';
        if (option)
            request.flags.emplace_back(option->yes_no, *on);
        else
            request.keep_models = *on;
    }
    return std::nullopt;
}

// --update [--install-path=DIR] [--ref=REF] [--dry-run] [--yes], or --rollback
// [--install-path=DIR] [--yes]: nothing else.
InstallerRequest update_request(const Reading& read, bool update)
{
    const QString mode = update ? QStringLiteral("--update") : QStringLiteral("--rollback");
    if (read.has(QStringLiteral("update")) && read.has(QStringLiteral("rollback")))
        return bad(QStringLiteral("--update and --rollback cannot be combined"));
    QStringList switches{QStringLiteral("yes"), mode.mid(2)};
    QStringList values{install_path_name};
    if (update) {
        switches << QStringLiteral("dry-run");
        values << ref_name;
    }
    const std::optional<Word> refused = first_refused(read, [&](const Word& w) {
        if (!w.has_value)
            return switches.contains(w.name);
        return values.contains(w.name) && !read.values(w.name).contains(QString());
    });
    if (refused)
        return bad(QStringLiteral("unknown option for %1: %2").arg(mode, refused->written));
    InstallerRequest request;
    request.kind = update ? InstallerRequest::Kind::Update : InstallerRequest::Kind::Rollback;
    request.dry_run = update && read.has(QStringLiteral("dry-run"));
    request.yes = read.has(QStringLiteral("yes"));
    if (read.has(install_path_name))
        request.install_path = read.values(install_path_name).constLast();
    if (update && read.has(ref_name))
        request.ref = read.values(ref_name).constLast();
    return request;
}

}  // namespace

InstallerRequest parse_installer_arguments(const QStringList& arguments)
{
    QCommandLineParser parser;
    declare_options(parser);
    // The parser's own error texts are not the installer's: what it read is judged below.
    parser.parse(QStringList{QStringLiteral("velmora-installer")} + arguments);
    const Reading read(parser, arguments);

    InstallerRequest request;
    if (read.has(QStringLiteral("help"))) {
        request.kind = InstallerRequest::Kind::Help;
        return request;
    }
    if (read.has(QStringLiteral("version"))) {
        request.kind = InstallerRequest::Kind::Version;
        return request;
    }
    if (const std::optional<Word> word = read.option_taken_as_value())
        return bad(QStringLiteral("unknown option or missing value: ") + word->text);
    if (read.has(QStringLiteral("update")) || read.has(QStringLiteral("rollback")))
        return update_request(read, read.has(QStringLiteral("update")));
    const bool unattended = read.has(QStringLiteral("unattended"));
    const bool uninstall = read.has(QStringLiteral("uninstall"));
    const bool repair = read.has(QStringLiteral("repair"));
    if (uninstall && unattended)
        return bad(QStringLiteral("--uninstall and --unattended cannot be combined"));
    if (repair && (uninstall || unattended))
        return bad(QStringLiteral("--repair cannot be combined with --") + (uninstall ? u"uninstall"_qs : u"unattended"_qs));
    for (const QString& name : read.known()) {
        const QString written = read.spelled(name).written;
        if (name == u"force" && !repair)
            return bad(written + QStringLiteral(" goes only with --repair"));
        if (!uninstall && !repair && name == u"dry-run")
            return bad(written + QStringLiteral(" goes only with --uninstall, --repair or --update"));
        if (!uninstall && name == keep_models_name)
            return bad(written + QStringLiteral(" goes only with --uninstall"));
        if (name == ref_name || name == u"yes")
            return bad(written + QStringLiteral(" goes only with --update"));
    }

    if (!uninstall && !unattended && !repair) {
        // A window start: the toolkit's options pass, a mistyped option of ours does not.
        QStringList unknown = read.unknown();
        // Older macOS Finders add the process serial number (-psn_0_1234) to what they start.
        unknown.removeIf([](const QString& name) { return name.startsWith(u"psn_"); });
        if (!unknown.isEmpty())
            return bad(QStringLiteral("unknown option: ") + read.spelled(unknown.first()).written,
                       nearest_option(unknown.first(), InstallerRequest::Kind::Unattended));
        // After "--" every word is the parser's plain word; an option there ("-- --unattended")
        // was meant as one, and is no reason to open the window.
        for (const QString& text : read.positional()) {
            const Word word = read_word(text);
            if (!word.name.isEmpty())
                return bad(QStringLiteral("unknown option: ") + word.written);
        }
        return request;
    }

    request.kind = uninstall ? InstallerRequest::Kind::Uninstall : InstallerRequest::Kind::Unattended;
    if (repair)
        request.kind = InstallerRequest::Kind::Repair;
    if (std::optional<InstallerRequest> refused = misplaced_word(read, request.kind))
        return *refused;
    if (uninstall || repair)
        request.dry_run = read.has(QStringLiteral("dry-run"));
    request.force = repair && read.has(QStringLiteral("force"));
    if (const std::optional<QString> error = take_values(parser, request))
        return bad(*error);
    return request;
}

void apply_request(const InstallerRequest& request, InstallOptions& o)
{
    if (request.install_path)
        o.install_path = *request.install_path;
    if (request.vst_path)
        o.vst_path = *request.vst_path;
    for (const auto& [field, value] : request.flags)
        o.*field = value;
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
