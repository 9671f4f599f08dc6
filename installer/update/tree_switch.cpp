#include "installer/update/tree_switch.h"

#include "installer/platform/file_moves.h"
#include "installer/steps/tree_copy.h"

#include <QDir>
#include <QFileInfo>

namespace {

bool exists(const QString& path)
{
    const QFileInfo info(path);
    return info.exists() || info.isSymLink();
}

void move_or_throw(const QString& from, const QString& to)
{
    QString error;
    if (!move_entry(from, to, &error))
        throw VelmoraError(QStringLiteral("Cannot move %1 to %2: %3")
                               .arg(QDir::toNativeSeparators(from), QDir::toNativeSeparators(to), error));
}

// Moves each carried entry from `from` to `to` where it is still in `from` and not yet in `to`:
// the same call carries them over and, the other way round, back.
void carry(const QStringList& entries, const QString& from, const QString& to)
{
    for (const QString& entry : entries) {
        const QString source = from + u'/' + entry;
        const QString target = to + u'/' + entry;
        if (!exists(source) || exists(target))
            continue;
        QDir().mkpath(QFileInfo(target).path());
        move_or_throw(source, target);
    }
}

}  // namespace

bool switch_completed(const SwitchJournal& journal)
{
    return exists(journal.folder) && !exists(journal.incoming) && exists(journal.outgoing);
}

void switch_trees(SwitchJournal& journal)
{
    journal.phase = SwitchJournal::Phase::Switching;
    save_switch_journal(journal);
    try {
        carry(journal.carried, journal.folder, journal.incoming);
        move_or_throw(journal.folder, journal.outgoing);
        move_or_throw(journal.incoming, journal.folder);
    } catch (const VelmoraError& e) {
        undo_switch(journal);
        throw;
    }
    journal.phase = SwitchJournal::Phase::Switched;
    save_switch_journal(journal);
}

void undo_switch(const SwitchJournal& journal)
{
    // The incoming tree in the folder: it goes back to its own name first.
    if (switch_completed(journal))
        move_or_throw(journal.folder, journal.incoming);
    if (!exists(journal.folder) && exists(journal.outgoing))
        move_or_throw(journal.outgoing, journal.folder);
    if (exists(journal.incoming))
        carry(journal.carried, journal.incoming, journal.folder);
}

QString discard_tree(const QString& path)
{
    if (!QFileInfo(path).isSymLink() && !QFileInfo::exists(path))
        return {};
    try {
        remove_tree(path);
        return {};
    } catch (const VelmoraError& e) {
        return e.message();
    }
}
