#pragma once

#include "core/errors.h"

#include <QString>
#include <QStringList>

#include <optional>

// What an update or a rollback is about to do to an installation folder, written beside it
// before the first change and removed after the last one. A run killed half-way leaves it
// behind, and the next run reads from it how to bring the folder back to one whole tree.
struct SwitchJournal {
    enum class Phase {
        Building,   // the incoming tree is being made beside the folder; the folder is untouched
        Switching,  // entries are being carried over and the trees renamed
        Switched,   // the incoming tree is in place; the server may still have to start
    };
    enum class Kind { Update, Rollback };

    Kind kind = Kind::Update;
    Phase phase = Phase::Building;
    QString folder;    // the installation folder
    QString incoming;  // the tree that takes the folder's place
    QString outgoing;  // where the folder's present tree goes
    // Entries (relative paths) carried from the folder's tree into the incoming one: the model,
    // .env, logs/ and the user's own files.
    QStringList carried;
    bool server_stopped = false;  // this run stopped the installation's server
    // A server the update started to check the incoming tree, while it may still run.
    qint64 check_server_pid = 0;
    QString check_server_start_time;

    bool operator==(const SwitchJournal&) const = default;
};

// "{folder}.velmora-switch.json", beside the folder, like its lock.
QString switch_journal_path(const QString& folder);

QByteArray journal_to_json(const SwitchJournal& journal);
// Throws VelmoraError when the text is no journal.
SwitchJournal journal_from_json(const QByteArray& json);

// Written aside and renamed over the old one. Throws VelmoraError with the system's reason.
void save_switch_journal(const SwitchJournal& journal);
// nullopt when there is none; throws VelmoraError when it cannot be read.
std::optional<SwitchJournal> load_switch_journal(const QString& folder);
void remove_switch_journal(const QString& folder);
