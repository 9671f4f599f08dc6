#pragma once

#include "core/os.h"
#include "installer/steps/installation_record.h"
#include "installer/platform/process_runner.h"
#include "installer/steps/model_blocks.h"

#include <QList>
#include <QProcessEnvironment>
#include <QString>
#include <QStringList>

#include <functional>
#include <optional>

// What an installation's record says it made, checked against what stands on disk now. Reads
// and runs (Git, the environment's interpreter), never changes anything.

enum class ItemState { Ok, Missing, Changed, Broken };
// "ok", "missing", "changed", "broken"
QString state_text(ItemState state);

enum class CheckedItem { Source, Environment, Model, EnvFile, PluginBundle, Shortcut };

struct ItemCheck {
    CheckedItem item = CheckedItem::Source;
    ItemState state = ItemState::Ok;
    QString detail;  // what was found, when not ok
};

struct InstallationCheck {
    QString folder;
    // One per item the record names, in the order above.
    QList<ItemCheck> items;

    // The source: a Git clone (tracked files, by `git status`) or a copy (its top-level entries).
    bool source_is_clone = false;
    QStringList source_changed;  // tracked files the user changed (relative, "/" separated)
    QStringList source_missing;  // tracked files, or entries of a copy, that are gone
    // The environment's interpreter starts: only its packages need installing again.
    bool interpreter_starts = false;
    // The model as read now, when it had to be read.
    std::optional<ModelHashes> model_hashes;
    QList<std::pair<qint64, qint64>> model_damaged;  // byte ranges, when the record has block hashes
    // A bundle under vst/build whose files are the recorded ones: copying it again mends the
    // plugin without a build.
    QString built_bundle;

    const ItemCheck* find(CheckedItem item) const;
    bool all_ok() const;
};

struct CheckTools {
    Os os = Os::Other;
    QProcessEnvironment environment;  // the installer's own, for Git and the interpreter
    std::function<CommandResult(const QStringList& command, const RunOptions& options)> run =
        [](const QStringList& command, const RunOptions& options) { return safe_subprocess_run(command, options); };
    // "Checking the model: 40%", while the model is read.
    std::function<void(const QString& line)> progress;
};

InstallationCheck check_installation(const InstallationRecord& record, const CheckTools& tools);

// The import names of the packages the dependency step must have installed.
const QStringList& required_imports();

// The table: item, state, and what a repair does (`actions`, one per item in order).
QStringList check_table_lines(const InstallationCheck& check, const QStringList& actions);

QString item_name(CheckedItem item);

// "1 file", "3 files"
QString counted(qsizetype count, const QString& one, const QString& many);
