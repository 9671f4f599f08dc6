/*
 * Keeps a record of a tree switch as a JSON file, so that a later run can learn what an
 * interrupted one was doing. journal_to_json and journal_from_json must agree on keys and phase
 * names; saving and loading wrap them with file access. Loading checks more than the format: paths
 * that lead away from the installation are refused, because the journal's entries decide what gets
 * moved.
 */
#include "installer/update/switch_journal.h"

#include <QFile>
#include <QFileInfo>
#include <QSaveFile>

#include <nlohmann/json.hpp>

using json = nlohmann::ordered_json;

namespace {

const char* phase_name(SwitchJournal::Phase phase)
{
    switch (phase) {
    case SwitchJournal::Phase::Building:
        return "building";
    case SwitchJournal::Phase::Switching:
        return "switching";
    case SwitchJournal::Phase::Switched:
        return "switched";
    }
    // Follows the switch for a value outside the enumerators, and matches the phase the reader
    // assumes for an unknown name.
    return "building";
}

// For keys a journal cannot do without: a missing one and one that is not a string both throw,
// naming the key.
QString text_of(const json& j, const char* key)
{
    const auto found = j.find(key);
    if (found == j.end() || !found->is_string())
        throw VelmoraError(QStringLiteral("the switch journal has no %1").arg(QLatin1String(key)));
    return QString::fromStdString(found->get<std::string>());
}

}  // namespace

// The suffix is added to the folder's name, not placed inside it: /srv/app gives
// /srv/app.velmora-switch.json, which stays put while the folder is renamed. The folder must come
// without a trailing slash.
QString switch_journal_path(const QString& folder)
{
    return folder + QStringLiteral(".velmora-switch.json");
}

QByteArray journal_to_json(const SwitchJournal& s)
{
    json j;
    j["kind"] = s.kind == SwitchJournal::Kind::Update ? "update" : "rollback";
    j["phase"] = phase_name(s.phase);
    j["folder"] = s.folder.toStdString();
    j["incoming"] = s.incoming.toStdString();
    j["outgoing"] = s.outgoing.toStdString();
    json carried = json::array();
    for (const QString& entry : s.carried)
        carried.push_back(entry.toStdString());
    j["carried"] = carried;
    j["server_stopped"] = s.server_stopped;
    // Null stands for no check server, and the reader skips it because it is not an object. The
    // start time goes with the id since the system may give the id to another process later.
    j["check_server"] = s.check_server_pid > 0
                            ? json{{"pid", s.check_server_pid}, {"start_time", s.check_server_start_time.toStdString()}}
                            : json();
    return QByteArray::fromStdString(j.dump(2)) + '\n';
}

SwitchJournal journal_from_json(const QByteArray& bytes)
{
    // With exceptions turned off, broken JSON comes back as a discarded value, which is reported
    // as a VelmoraError like the other problems.
    const json j = json::parse(bytes.constData(), bytes.constData() + bytes.size(), nullptr, false);
    if (j.is_discarded() || !j.is_object())
        throw VelmoraError(QStringLiteral("the switch journal is not a JSON object"));
    SwitchJournal s;
    // Anything but "rollback" counts as an update, and below an unknown phase counts as building.
    s.kind = text_of(j, "kind") == u"rollback" ? SwitchJournal::Kind::Rollback : SwitchJournal::Kind::Update;
    const QString phase = text_of(j, "phase");
    s.phase = phase == u"switched"    ? SwitchJournal::Phase::Switched
              : phase == u"switching" ? SwitchJournal::Phase::Switching
                                      : SwitchJournal::Phase::Building;
    s.folder = text_of(j, "folder");
    s.incoming = text_of(j, "incoming");
    s.outgoing = text_of(j, "outgoing");
    // Optional: without an array the list stays empty, and elements that are not strings are
    // passed over. The check further down compares whole path parts, so "data/../x" is refused
    // while "a..b" is accepted.
    if (const auto carried = j.find("carried"); carried != j.end() && carried->is_array())
        for (const json& entry : *carried)
            if (entry.is_string())
                s.carried << QString::fromStdString(entry.get<std::string>());
    s.server_stopped = j.value("server_stopped", false);
    if (const auto check = j.find("check_server"); check != j.end() && check->is_object()) {
        s.check_server_pid = check->value("pid", qint64(0));
        s.check_server_start_time = QString::fromStdString(check->value("start_time", std::string()));
    }
    // Every entry is carried to and from folders of this installation: none may climb out.
    for (const QString& entry : s.carried)
        if (entry.isEmpty() || QFileInfo(entry).isAbsolute() || entry.split(u'/').contains(QStringLiteral("..")))
            throw VelmoraError(QStringLiteral("the switch journal names a path outside the installation: ") + entry);
    return s;
}

void save_switch_journal(const SwitchJournal& journal)
{
    // QSaveFile writes to a temporary file and replaces the journal only on commit, so an
    // interrupted or failed write leaves the earlier journal whole.
    QSaveFile file(switch_journal_path(journal.folder));
    const QByteArray bytes = journal_to_json(journal);
    if (!file.open(QIODevice::WriteOnly) || file.write(bytes) != bytes.size() || !file.commit())
        throw VelmoraError(QStringLiteral("Cannot write %1: %2").arg(switch_journal_path(journal.folder), file.errorString()));
}

// No journal gives nullopt, the normal case; one that exists but cannot be read or fails a check
// throws, so the two are not confused.
std::optional<SwitchJournal> load_switch_journal(const QString& folder)
{
    QFile file(switch_journal_path(folder));
    if (!file.exists())
        return std::nullopt;
    if (!file.open(QIODevice::ReadOnly) || file.size() > 16 * 1024 * 1024)
        throw VelmoraError(QStringLiteral("Cannot read %1: %2").arg(file.fileName(), file.errorString()));
    // The folder has to be spelled exactly as when the journal was saved. For /srv/app the
    // separator search starts at index 8, past the folder's own slashes: /srv/app.old passes,
    // /srv/app.old/x does not.
    SwitchJournal journal = journal_from_json(file.readAll());
    // The journal belongs beside its folder: one naming another folder is not acted on.
    if (journal.folder != folder)
        throw VelmoraError(QStringLiteral("%1 names another folder (%2)").arg(file.fileName(), journal.folder));
    // The trees it moves lie beside the folder, named after it.
    for (const QString& tree : {journal.incoming, journal.outgoing})
        if (!tree.startsWith(folder + u'.') || tree.indexOf(u'/', folder.size()) >= 0
            || tree.indexOf(u'\\', folder.size()) >= 0)
            throw VelmoraError(QStringLiteral("%1 names a tree that is not beside the folder: %2").arg(file.fileName(), tree));
    return journal;
}

void remove_switch_journal(const QString& folder)
{
    // A journal that is already gone is fine: the result is not looked at.
    QFile::remove(switch_journal_path(folder));
}
