/*
 * Compares an installation record with what is on disk and gives one result per item the record
 * names. check_installation runs the checks in a fixed order; they return an ItemCheck, and some
 * also leave findings, such as missing files or damaged byte ranges, in the shared
 * InstallationCheck, where the repair plan reads them. The environment and model checks put the
 * cheap test first and go on to imports or a full hash only when needed. A VelmoraError from Git
 * or Python becomes a Broken result. The table pairs results and actions by position.
 */
#include "installer/repair/installation_check.h"

#include "installer/steps/bundle_fingerprint.h"
#include "installer/steps/dotenv_reader.h"
#include "installer/steps/git_calls.h"
#include "installer/steps/plugin_install_rules.h"
#include "installer/steps/python_env_rules.h"
#include "installer/uninstall/uninstall_rules.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>

namespace {

constexpr double check_timeout_s = 120;

QString shown(const QString& path)
{
    return QDir::toNativeSeparators(path);
}

// "a, b, c and 4 more"
QString some_of(const QStringList& names)
{
    // Seven names give the first three and "and 4 more"; three or fewer are listed whole, and an
    // empty list gives an empty text.
    constexpr int named = 3;
    QString text = names.mid(0, named).join(QStringLiteral(", "));
    if (names.size() > named)
        text += QStringLiteral(" and %1 more").arg(names.size() - named);
    return text;
}

// Cuts command output to its last line, where Python puts the exception itself. The second trim
// also drops a carriage return left by Windows line ends; blank text gives an empty string.
QString last_line(const QString& text)
{
    const QStringList lines = text.trimmed().split(u'\n', Qt::SkipEmptyParts);
    return lines.isEmpty() ? QString() : lines.last().trimmed();
}

// The detail stays empty, which makes check_table_lines leave out the second line for this item.
ItemCheck ok(CheckedItem item)
{
    return {item, ItemState::Ok, {}};
}

// QFileInfo::exists follows links, so a link whose target is gone would count as missing;
// isSymLink makes the link itself enough.
bool stands(const QString& path)
{
    const QFileInfo info(path);
    return info.exists() || info.isSymLink();
}

// Checks a copied source by its recorded entries and a cloned one by asking Git. Broken means that
// Git could not be asked or gave no usable answer. Missing outranks Changed when both are found,
// but both lists are filled for the repair plan.
ItemCheck check_source(const InstallationRecord& record, const CheckTools& tools, InstallationCheck& check)
{
    const QString folder = record.installation_folder;
    const QString git_folder = QDir(folder).filePath(QStringLiteral(".git"));
    // Only a record that lists the .git folder, spelled exactly like this path, marks a clone. The
    // flag later decides whether a repair restores files from Git or copies the source.
    check.source_is_clone = record.source.contains(git_folder);
    if (!check.source_is_clone) {
        for (const QString& path : record.source)
            if (!stands(path))
                check.source_missing << QDir(folder).relativeFilePath(path);
        if (check.source_missing.isEmpty())
            return ok(CheckedItem::Source);
        return {CheckedItem::Source, ItemState::Missing, QStringLiteral("gone: ") + some_of(check.source_missing)};
    }
    // Tested before Git runs: without .git here, Git would search the parent folders and could
    // report on another repository.
    if (!QFileInfo(git_folder).isDir())
        return {CheckedItem::Source, ItemState::Broken, QStringLiteral("its Git data (.git) is gone")};
    RunOptions options = captured_output(check_timeout_s);
    options.environment = git_environment(tools.os, tools.environment);
    options.working_folder = folder;
    CommandResult status;
    try {
        // The source step sets the files' modes itself: only their content counts.
        status = tools.run({QStringLiteral("git"), QStringLiteral("-c"), QStringLiteral("core.fileMode=false"),
                            QStringLiteral("status"), QStringLiteral("--porcelain=v1"),
                            QStringLiteral("--untracked-files=no"), QStringLiteral("--no-renames")},
                           options);
    } catch (const VelmoraError& e) {
        return {CheckedItem::Source, ItemState::Broken, QStringLiteral("git status failed: ") + e.message()};
    }
    if (status.exit_status != 0)
        return {CheckedItem::Source, ItemState::Broken,
                QStringLiteral("git status failed: ") + last_line(status.stderr_text)};
    // A line holds two status letters, a space and the path: " M core/os.h" has a blank for the
    // index, M for the working tree, and its path from position 3. A D in either place counts the
    // file as gone, any other pair as changed.
    for (const QString& line : status.stdout_text.split(u'\n', Qt::SkipEmptyParts)) {
        // Two letters, a space and at least one character of path make 4; the indexing below
        // relies on that length.
        if (line.size() < 4)
            continue;
        QString path = line.mid(3);
        if (path.startsWith(u'"') && path.endsWith(u'"'))
            path = path.mid(1, path.size() - 2);  // Git quotes unusual names; shown as it gives them
        (line.at(0) == u'D' || line.at(1) == u'D' ? check.source_missing : check.source_changed) << path;
    }
    // With 5 files gone and 1 changed the detail reads "5 tracked files gone: a, b, c and 2 more;
    // 1 changed: d".
    if (!check.source_missing.isEmpty())
        return {CheckedItem::Source, ItemState::Missing,
                counted(check.source_missing.size(), u"tracked file"_qs, u"tracked files"_qs) + QStringLiteral(" gone: ")
                    + some_of(check.source_missing)
                    + (check.source_changed.isEmpty()
                           ? QString()
                           : QStringLiteral("; %1 changed: %2").arg(check.source_changed.size()).arg(some_of(check.source_changed)))};
    if (!check.source_changed.isEmpty())
        return {CheckedItem::Source, ItemState::Changed,
                counted(check.source_changed.size(), u"tracked file"_qs, u"tracked files"_qs) + QStringLiteral(" changed: ")
                    + some_of(check.source_changed)};
    return ok(CheckedItem::Source);
}

// Runs three tests of rising depth: the interpreter starts, the needed packages import, and pip
// finds their requirements met. The first failure ends the check and supplies the detail.
ItemCheck check_environment(const InstallationRecord& record, const CheckTools& tools, InstallationCheck& check)
{
    if (!QFileInfo(record.environment).isDir())
        return {CheckedItem::Environment, ItemState::Missing, shown(record.environment) + QStringLiteral(" is gone")};
    const QString python = QDir(record.environment).filePath(venv_layout(tools.os).interpreter);
    RunOptions options = captured_output(check_timeout_s);
    options.environment = tools.environment;
    options.working_folder = record.environment;
    // A VelmoraError becomes nullopt, which the tests below treat like a non-zero exit status;
    // other exceptions pass through.
    const auto run = [&](const QStringList& arguments) -> std::optional<CommandResult> {
        try {
            return tools.run(QStringList{python} + arguments, options);
        } catch (const VelmoraError&) {
            return std::nullopt;
        }
    };
    const auto started = run({QStringLiteral("-c"), QStringLiteral("import sys")});
    if (!started || started->exit_status != 0)
        return {CheckedItem::Environment, ItemState::Broken, QStringLiteral("its interpreter does not start")};
    // Set before the package tests, so it stays true when they fail; plan_repair then keeps the
    // environment and only installs the dependencies again.
    check.interpreter_starts = true;
    // The names form a single statement, `import torch,torchvision,torchaudio,llama_cpp`. Python
    // stops at the first one that fails, so trouble with a later one is not reported yet.
    const auto imported = run({QStringLiteral("-c"), QStringLiteral("import ") + required_imports().join(u',')});
    if (!imported || imported->exit_status != 0)
        return {CheckedItem::Environment, ItemState::Broken,
                QStringLiteral("cannot import what the server needs: ") + (imported ? last_line(imported->stderr_text) : QString())};
    // Packages can import and still have unmet or clashing version requirements, which only this
    // test notices.
    const auto consistent = run({QStringLiteral("-m"), QStringLiteral("pip"), QStringLiteral("check")});
    if (!consistent || consistent->exit_status != 0)
        return {CheckedItem::Environment, ItemState::Broken,
                QStringLiteral("pip check: ") + (consistent ? last_line(consistent->stdout_text + consistent->stderr_text) : QString())};
    return ok(CheckedItem::Environment);
}

// Trusts a matching size and time, and hashes the file otherwise. Equal size and SHA-256 still
// give Ok then, so a model whose time alone changed passes. `model_hashes` stays empty when the
// file was not read or could not be.
ItemCheck check_model(const RecordedModel& model, const CheckTools& tools, InstallationCheck& check)
{
    const QFileInfo info(model.path);
    if (!info.isFile())
        return {CheckedItem::Model, ItemState::Missing, shown(model.path) + QStringLiteral(" is gone")};
    // Reading 2.49 GB takes a while: only a size or time other than the recorded ones makes it
    // worth it.
    const qint64 modified = info.lastModified().toMSecsSinceEpoch();
    // A recorded time of 0 or less never matches, so an equal size alone cannot skip the hash.
    if (info.size() == model.size && model.modified > 0 && modified == model.modified)
        return ok(CheckedItem::Model);
    int shown_percent = -1;
    // Hashing in blocks of the recorded size lets damaged_ranges compare them with the record's
    // blocks; a record without a block size falls back to model_block_size.
    check.model_hashes = hash_model(
        model.path,
        [&](qint64 done, qint64 size) {
            const int percent = size > 0 ? int(done * 100 / size) : 100;
            // Reports once per ten percent. Since -1 / 10 is 0 in C++, 0 to 9 percent stay silent;
            // 10 gives the first line, 11 to 19 none, and 20 the next.
            if (tools.progress && percent / 10 != shown_percent / 10) {
                shown_percent = percent;
                tools.progress(QStringLiteral("Checking the model: %1%").arg(percent));
            }
            return true;
        },
        model.block_size > 0 ? model.block_size : model_block_size);
    if (!check.model_hashes)
        return {CheckedItem::Model, ItemState::Broken, shown(model.path) + QStringLiteral(" cannot be read")};
    const bool same = check.model_hashes->size == model.size && check.model_hashes->sha256 == model.sha256;
    if (same)
        return ok(CheckedItem::Model);
    // Filled before the size is judged, so that each Changed result below leaves the ranges for
    // the repair.
    check.model_damaged = damaged_ranges(*check.model_hashes, model);
    if (check.model_hashes->size != model.size)
        return {CheckedItem::Model, ItemState::Changed,
                QStringLiteral("it has %1 bytes, the record %2").arg(check.model_hashes->size).arg(model.size)};
    // A range runs from `start` up to, but not including, `end`: 0 to 4096 and 8192 to 12288 add
    // up to 8192 bytes.
    qint64 damaged = 0;
    for (const auto& [start, end] : check.model_damaged)
        damaged += end - start;
    // Without a block size in the record the extent of the damage is unknown, so the last result
    // names no amount.
    if (model.block_size > 0)
        return {CheckedItem::Model, ItemState::Changed,
                QStringLiteral("its SHA-256 differs from the record: %1 of it damaged").arg(human_size(damaged))};
    return {CheckedItem::Model, ItemState::Changed, QStringLiteral("its SHA-256 differs from the record")};
}

// A file that is there but cannot be opened, or has a line the parser rejects, is Broken rather
// than Missing. The difference matters later: plan_repair sets a broken file aside before a new
// one is written.
ItemCheck check_env_file(const QString& path)
{
    QFile file(path);
    if (!QFileInfo(path).isFile())
        return {CheckedItem::EnvFile, ItemState::Missing, shown(path) + QStringLiteral(" is gone")};
    if (!file.open(QIODevice::ReadOnly))
        return {CheckedItem::EnvFile, ItemState::Broken, QStringLiteral("it cannot be read: ") + file.errorString()};
    if (const auto line = dotenv_unparsable_line(QString::fromUtf8(file.readAll())))
        return {CheckedItem::EnvFile, ItemState::Broken, QStringLiteral("line %1 does not parse").arg(*line)};
    return ok(CheckedItem::EnvFile);
}

// Needs `record.plugin_bundle` to be set, which check_installation tests before the call. The
// build folder is searched whatever the state of the installed bundle, so that the plan can choose
// between copying and building.
ItemCheck check_bundle(const InstallationRecord& record, InstallationCheck& check)
{
    const RecordedBundle& bundle = *record.plugin_bundle;
    // A copy of the recorded bundle still in the build folder mends it without a build.
    const QDir build(QDir(record.installation_folder).filePath(QStringLiteral("vst/build")));
    const QString name = QFileInfo(bundle.path).fileName();
    // The first location whose file names and hashes all equal the record wins; a newer or partial
    // build differs and is passed over.
    for (const QString& location : vst_bundle_locations()) {
        const QString candidate = QDir(build.filePath(location)).filePath(name);
        if (stands(candidate) && bundle_fingerprint(candidate) == bundle.files) {
            check.built_bundle = QDir::cleanPath(candidate);
            break;
        }
    }
    if (!stands(bundle.path))
        return {CheckedItem::PluginBundle, ItemState::Missing, shown(bundle.path) + QStringLiteral(" is gone")};
    const std::map<QString, QString> now = bundle_fingerprint(bundle.path);
    if (now == bundle.files)
        return ok(CheckedItem::PluginBundle);
    // The first pass finds recorded files that are gone or changed, the second finds files that
    // were added. A record of a and b against a changed a and a new c lists a, b and c.
    QStringList differing;
    for (const auto& [file, sha] : bundle.files) {
        const auto found = now.find(file);
        if (found == now.end() || found->second != sha)
            differing << file;
    }
    for (const auto& [file, sha] : now)
        if (!bundle.files.contains(file))
            differing << file;
    return {CheckedItem::PluginBundle, ItemState::Changed,
            (differing.size() == 1 ? QStringLiteral("1 file differs from the installed one: ")
                                   : QStringLiteral("%1 files differ from the installed ones: ").arg(differing.size()))
                + some_of(differing)};
}

ItemCheck check_shortcut(const InstallationRecord& record, Os os)
{
    QFile file(record.shortcut);
    if (!QFileInfo(record.shortcut).isFile())
        return {CheckedItem::Shortcut, ItemState::Missing, shown(record.shortcut) + QStringLiteral(" is gone")};
    // At most 1 MiB is read, which bounds the memory a wrong file in this place can take. A
    // shortcut that cannot be opened is reported as Changed too.
    if (!file.open(QIODevice::ReadOnly) || !shortcut_points_at(file.read(1024 * 1024), record.installation_folder, os))
        return {CheckedItem::Shortcut, ItemState::Changed, QStringLiteral("it no longer points at this installation")};
    return ok(CheckedItem::Shortcut);
}

}  // namespace

// The longest text has 7 letters and check_table_lines pads this column to 9, so a longer state
// would need a wider column there.
QString state_text(ItemState state)
{
    switch (state) {
    case ItemState::Ok: return QStringLiteral("ok");
    case ItemState::Missing: return QStringLiteral("missing");
    case ItemState::Changed: return QStringLiteral("changed");
    case ItemState::Broken: return QStringLiteral("broken");
    }
    return {};
}

QString item_name(CheckedItem item)
{
    switch (item) {
    case CheckedItem::Source: return QStringLiteral("source");
    case CheckedItem::Environment: return QStringLiteral("environment");
    case CheckedItem::Model: return QStringLiteral("model");
    case CheckedItem::EnvFile: return QStringLiteral(".env");
    case CheckedItem::PluginBundle: return QStringLiteral("plugin bundle");
    case CheckedItem::Shortcut: return QStringLiteral("shortcut");
    }
    return {};
}

// Built on the first call and shared afterwards, so the returned reference stays valid between
// calls.
const QStringList& required_imports()
{
    static const QStringList names{QStringLiteral("torch"), QStringLiteral("torchvision"), QStringLiteral("torchaudio"),
                                   QStringLiteral("llama_cpp")};
    return names;
}

// Only a count of exactly 1 takes the singular: 0 gives "0 files".
QString counted(qsizetype count, const QString& one, const QString& many)
{
    return QString::number(count) + u' ' + (count == 1 ? one : many);
}

// Gives null when the record does not name the item. The pointer leads into `items`, so do not
// keep it across a change to that list.
const ItemCheck* InstallationCheck::find(CheckedItem item) const
{
    for (const ItemCheck& c : items)
        if (c.item == item)
            return &c;
    return nullptr;
}

// An empty list counts as all ok, as when the record names nothing to check.
bool InstallationCheck::all_ok() const
{
    return std::all_of(items.begin(), items.end(), [](const ItemCheck& c) { return c.state == ItemState::Ok; });
}

// The order of the calls is the order of `items`, and so of the table rows and the plan's actions.
// An item the record leaves empty gets no entry at all, not an Ok one.
InstallationCheck check_installation(const InstallationRecord& record, const CheckTools& tools)
{
    InstallationCheck check;
    check.folder = record.installation_folder;
    if (!record.source.isEmpty())
        check.items << check_source(record, tools, check);
    if (!record.environment.isEmpty())
        check.items << check_environment(record, tools, check);
    if (record.model)
        check.items << check_model(*record.model, tools, check);
    if (!record.env_file.isEmpty())
        check.items << check_env_file(record.env_file);
    // A recorded bundle that the installer did not install itself gets no entry, so plan_repair
    // adds no step for it.
    if (record.plugin_bundle && record.plugin_bundle->installed_by_installer)
        check.items << check_bundle(record, check);
    if (!record.shortcut.isEmpty())
        check.items << check_shortcut(record, tools.os);
    return check;
}

// `actions` must follow the order of `check.items`; where it is shorter, value(i) gives an empty
// text and the column stays blank.
QStringList check_table_lines(const InstallationCheck& check, const QStringList& actions)
{
    // Starts at 4, the length of the heading "item". With "plugin bundle" (13 letters) the state
    // begins after 15 characters and the action after 24.
    qsizetype item_width = 4;
    for (const ItemCheck& c : check.items)
        item_width = std::max(item_width, item_name(c.item).size());
    const auto row = [&](const QString& item, const QString& state, const QString& action) -> QString {
        return item.leftJustified(item_width + 2) + state.leftJustified(9) + action;
    };
    QStringList lines{row(QStringLiteral("item"), QStringLiteral("state"), QStringLiteral("repair will"))};
    for (qsizetype i = 0; i < check.items.size(); ++i) {
        const ItemCheck& c = check.items.at(i);
        lines << row(item_name(c.item), state_text(c.state), actions.value(i));
        // The detail gets a line of its own, set in two further than the state column: 17 spaces
        // in the example above.
        if (!c.detail.isEmpty())
            lines << QString(u' ').repeated(item_width + 4) + c.detail;
    }
    return lines;
}
