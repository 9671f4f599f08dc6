#pragma once

#include "installer/update/switch_journal.h"

#include <QString>
#include <QStringList>

// The switch of an installation folder to another tree, as a few renames on one file system,
// each one recorded in the journal beforehand so that a run killed at any point leaves a state
// the next run can undo or finish.

// Carries the journal's entries from the folder's tree into the incoming one, moves the
// folder's tree to `outgoing` and the incoming tree into the folder. The journal is saved with
// each phase. On failure everything done is undone and VelmoraError is thrown.
void switch_trees(SwitchJournal& journal);

// Brings the folder back to its tree before switch_trees began, from wherever the renames got
// to: the folder's tree back in place, with every carried entry. The incoming tree stays
// where it was (the caller removes a failed update's tree). Throws VelmoraError when a move is
// refused; the journal then stays for the next run.
void undo_switch(const SwitchJournal& journal);

// Whether the renames of a Switching journal were all made (the incoming tree is in the folder).
bool switch_completed(const SwitchJournal& journal);

// Removes a tree this installer made beside the folder (an update's sibling, an old previous
// tree), never through a link. Returns the reason it could not, empty when it is gone.
QString discard_tree(const QString& path);
