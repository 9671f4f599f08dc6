/*
 * Turns an InstallationRecord into JSON text and back, and keeps it as one file in the
 * installation folder. Saving runs record_to_json and writes the result through a QSaveFile.
 * Loading looks at the file's kind and size first, then record_from_json takes the members over
 * one by one through the small checking helpers. A broken rule ends in damaged(), which throws, so
 * a caller gets a whole record or none. The writer checks no paths, so callers must hand in
 * absolute ones without dot parts, or the saved record will not load again.
 */
#include "installer/steps/installation_record.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QSaveFile>

#include <nlohmann/json.hpp>

using json = nlohmann::ordered_json;

namespace {

// Written into the record and compared for equality on reading, so raising it makes existing
// records unreadable. A new member that the reader treats as optional needs no new number.
constexpr int record_format = 1;
// Levels of objects and lists below the record itself.
constexpr int deepest_nesting = 2;

std::string text(const QString& s)
{
    return s.toStdString();
}

json path_list(const QStringList& paths)
{
    json list = json::array();
    for (const QString& p : paths)
        list.push_back(text(p));
    return list;
}

// The checks below use this as a guard and go straight on to use the value, so it must not return.
// InstallRecorder::begin catches DamagedRecordError alone, which is why bad input has to surface
// as that type.
[[noreturn]] void damaged(const QString& why)
{
    throw DamagedRecordError(why);
}

// A path the record may name: absolute, and written without "." or ".." parts, which would
// let a path that looks inside a folder lead out of it.
QString checked_path(const json& value, const char* what)
{
    // Tested before get, which would throw the JSON library's own exception on another kind.
    if (!value.is_string())
        damaged(QStringLiteral("%1 is not a path").arg(QLatin1String(what)));
    const QString path = QString::fromStdString(value.get<std::string>());
    if (path.isEmpty() || !QDir::isAbsolutePath(path))
        damaged(QStringLiteral("%1 is not an absolute path: '%2'").arg(QLatin1String(what), path));
    // Works on a copy with backslashes turned into slashes, so both separators count on every
    // platform while the returned path keeps its spelling. "/a/../b" is refused for its part "..",
    // but "/a/x..y" passes, since whole parts are compared.
    for (const QString& part : QString(path).replace(u'\\', u'/').split(u'/'))
        if (part == u"." || part == u"..")
            damaged(QStringLiteral("%1 holds '.' or '..': '%2'").arg(QLatin1String(what), path));
    return path;
}

QString optional_path(const json& object, const char* key)
{
    // A missing member and null both mean "no path", which is how the writer stores an empty one.
    // An empty string is not the same: checked_path refuses it.
    const auto found = object.find(key);
    if (found == object.end() || found->is_null())
        return {};
    return checked_path(*found, key);
}

QStringList checked_list(const json& object, const char* key)
{
    QStringList paths;
    // A missing list reads as empty, as it must for "folders", which the writer leaves out when
    // there are none. One bad entry refuses the whole record.
    const auto found = object.find(key);
    if (found == object.end() || found->is_null())
        return paths;
    if (!found->is_array())
        damaged(QStringLiteral("%1 is not a list").arg(QLatin1String(key)));
    for (const json& item : *found)
        paths << checked_path(item, key);
    return paths;
}

// A name inside a recorded folder: relative, "/" separated, without empty, "." or ".." parts.
QString checked_name(const json& value)
{
    if (!value.is_string())
        damaged(QStringLiteral("folder_files holds a name that is not text"));
    const QString name = QString::fromStdString(value.get<std::string>());
    // The test for empty parts also keeps out names with a leading slash: "/x/y" splits into "",
    // "x" and "y". An empty name, a doubled slash and a trailing slash fail the same way.
    for (const QString& part : QString(name).replace(u'\\', u'/').split(u'/'))
        if (part.isEmpty() || part == u"." || part == u"..")
            damaged(QStringLiteral("folder_files holds a name that is not one inside a folder: '%1'").arg(name));
    return name;
}

// The result refers into `object`, which must outlive it.
const json& member(const json& object, const char* key, json::value_t kind)
{
    const auto found = object.find(key);
    if (found == object.end())
        damaged(QStringLiteral("%1 is missing").arg(QLatin1String(key)));
    // The parser stores a non-negative integer as unsigned, so comparing type() with
    // number_integer would refuse a plain 1. is_number_integer accepts both signs and still
    // refuses 1.0.
    const bool fits = kind == json::value_t::number_integer ? found->is_number_integer() : found->type() == kind;
    if (!fits)
        damaged(QStringLiteral("%1 is of the wrong kind").arg(QLatin1String(key)));
    return *found;
}

// Unlike the path helpers, this takes a value of the wrong kind as empty, so a record stays
// readable without these texts.
QString optional_text(const json& object, const char* key)
{
    const auto found = object.find(key);
    if (found == object.end() || !found->is_string())
        return {};
    return QString::fromStdString(found->get<std::string>());
}

}  // namespace

QByteArray record_to_json(const InstallationRecord& r)
{
    json j;
    j["format"] = record_format;
    j["installer_version"] = text(r.installer_version);
    j["time"] = text(r.time);
    j["installation_folder"] = {{"path", text(r.installation_folder)}, {"created", r.folder_created}};
    // An empty path goes out as null, here and for the other single paths below, because the
    // reader would refuse "" as not absolute.
    j["environment"] = r.environment.isEmpty() ? json() : json(text(r.environment));
    j["models_folder"] = r.models_folder.isEmpty() ? json() : json(text(r.models_folder));
    if (r.model) {
        j["model"] = json{{"path", text(r.model->path)}, {"size", r.model->size}, {"sha256", text(r.model->sha256)}};
        // Left out when unknown; the reader then keeps the default 0, so the record compares equal
        // after a round trip.
        if (r.model->modified > 0)
            j["model"]["modified"] = r.model->modified;
        // Block size and blocks go out together, since the reader demands the list as soon as it
        // sees a block size.
        if (r.model->block_size > 0) {
            j["model"]["block_size"] = r.model->block_size;
            json blocks = json::array();
            for (const QString& b : r.model->blocks)
                blocks.push_back(text(b));
            j["model"]["blocks"] = blocks;
        }
    } else {
        j["model"] = json();
    }
    j["env_file"] = r.env_file.isEmpty() ? json() : json(text(r.env_file));
    j["logs"] = r.logs.isEmpty() ? json() : json(text(r.logs));
    j["source"] = path_list(r.source);
    j["other"] = path_list(r.other);
    if (!r.folders.isEmpty())
        j["folders"] = path_list(r.folders);
    if (!r.folder_files.empty()) {
        json manifests = json::object();
        for (const auto& [folder, names] : r.folder_files)
            manifests[text(folder)] = path_list(names);
        j["folder_files"] = manifests;
    }
    if (r.plugin_bundle) {
        // Starts as an object so that a bundle without files is written as {}. A default json
        // would be null, which the reader refuses here.
        json files = json::object();
        for (const auto& [name, sha] : r.plugin_bundle->files)
            files[text(name)] = text(sha);
        j["plugin_bundle"] = {{"path", text(r.plugin_bundle->path)},
                              {"installed_by_installer", r.plugin_bundle->installed_by_installer},
                              {"files", files}};
        if (!r.plugin_bundle->vst_folder.isEmpty())
            j["plugin_bundle"]["vst_folder"] = text(r.plugin_bundle->vst_folder);
    } else {
        j["plugin_bundle"] = nullptr;
    }
    j["shortcut"] = r.shortcut.isEmpty() ? json() : json(text(r.shortcut));
    j["server"] = r.server ? json{{"pid", r.server->pid}, {"start_time", text(r.server->start_time)}} : json();
    // The last argument leaves non-ASCII characters in paths as UTF-8 instead of escaping them.
    return QByteArray::fromStdString(j.dump(2, ' ', false)) + '\n';
}

InstallationRecord record_from_json(const QByteArray& bytes)
{
    // The format nests three levels at most (the bundle's files in the bundle in the record):
    // anything deeper is refused as it is read, before it costs memory.
    struct TooDeep {};
    // The record itself starts at depth 0, "plugin_bundle" at 1 and its "files" at 2. An object or
    // list inside "files" would start at 3 and stops the parse.
    const json::parser_callback_t depth_check = [](int depth, json::parse_event_t event, json&) {
        if ((event == json::parse_event_t::object_start || event == json::parse_event_t::array_start)
            && depth > deepest_nesting)
            throw TooDeep{};
        return true;
    };
    json j;
    try {
        // With the final false, malformed or empty text gives a discarded value instead of an
        // exception, and the test below catches it. TooDeep comes from the callback and still gets
        // out.
        j = json::parse(bytes.constData(), bytes.constData() + bytes.size(), depth_check, false);
    } catch (const TooDeep&) {
        damaged(QStringLiteral("it is nested deeper than a record is"));
    }
    if (j.is_discarded() || !j.is_object())
        damaged(QStringLiteral("it is not a JSON object"));
    // Comes before the other members, so a record of another format is reported as that and not as
    // one with a missing member.
    if (member(j, "format", json::value_t::number_integer).get<int>() != record_format)
        damaged(QStringLiteral("its format is not one this installer knows"));
    InstallationRecord r;
    r.installer_version = optional_text(j, "installer_version");
    r.time = optional_text(j, "time");
    const json& folder = member(j, "installation_folder", json::value_t::object);
    r.installation_folder = checked_path(member(folder, "path", json::value_t::string), "installation_folder");
    r.folder_created = member(folder, "created", json::value_t::boolean).get<bool>();
    r.environment = optional_path(j, "environment");
    r.models_folder = optional_path(j, "models_folder");
    if (const auto model = j.find("model"); model != j.end() && !model->is_null()) {
        if (!model->is_object())
            damaged(QStringLiteral("model is of the wrong kind"));
        r.model = RecordedModel();
        r.model->path = checked_path(member(*model, "path", json::value_t::string), "model");
        r.model->size = member(*model, "size", json::value_t::number_integer).get<qint64>();
        r.model->sha256 = optional_text(*model, "sha256");
        if (const auto m = model->find("modified"); m != model->end() && m->is_number_integer())
            r.model->modified = m->get<qint64>();
        if (const auto b = model->find("block_size"); b != model->end() && b->is_number_integer()) {
            r.model->block_size = b->get<qint64>();
            const json& blocks = member(*model, "blocks", json::value_t::array);
            for (const json& sha : blocks) {
                if (!sha.is_string())
                    damaged(QStringLiteral("model blocks are of the wrong kind"));
                r.model->blocks << QString::fromStdString(sha.get<std::string>());
            }
            // The count is the size divided by the block size, rounded up: 10 bytes in blocks of 4
            // need (10 + 3) / 4 = 3, and 8 bytes need 11 / 4 = 2. The test for a positive block
            // size stands first because it guards the division.
            if (r.model->block_size <= 0 || r.model->blocks.size() != (r.model->size + r.model->block_size - 1) / r.model->block_size)
                damaged(QStringLiteral("model blocks do not cover the model"));
        }
    }
    r.env_file = optional_path(j, "env_file");
    r.logs = optional_path(j, "logs");
    r.source = checked_list(j, "source");
    r.other = checked_list(j, "other");
    r.folders = checked_list(j, "folders");
    if (const auto manifests = j.find("folder_files"); manifests != j.end() && !manifests->is_null()) {
        if (!manifests->is_object())
            damaged(QStringLiteral("folder_files is of the wrong kind"));
        for (const auto& [folder, names] : manifests->items()) {
            if (!names.is_array())
                damaged(QStringLiteral("folder_files is of the wrong kind"));
            // The entry is made even when no names follow, so a folder with an empty list stays
            // distinct from one that has no list. The key is wrapped in json because checked_path
            // takes a JSON value.
            QStringList& list = r.folder_files[checked_path(json(folder), "folder_files")];
            for (const json& name : names)
                list << checked_name(name);
        }
    }
    if (const auto bundle = j.find("plugin_bundle"); bundle != j.end() && !bundle->is_null()) {
        if (!bundle->is_object())
            damaged(QStringLiteral("plugin_bundle is of the wrong kind"));
        RecordedBundle b;
        b.path = checked_path(member(*bundle, "path", json::value_t::string), "plugin_bundle");
        b.installed_by_installer = member(*bundle, "installed_by_installer", json::value_t::boolean).get<bool>();
        for (const auto& [name, sha] : member(*bundle, "files", json::value_t::object).items()) {
            if (!sha.is_string())
                damaged(QStringLiteral("plugin_bundle files are of the wrong kind"));
            b.files[QString::fromStdString(name)] = QString::fromStdString(sha.get<std::string>());
        }
        b.vst_folder = optional_path(*bundle, "vst_folder");
        r.plugin_bundle = b;
    }
    r.shortcut = optional_path(j, "shortcut");
    if (const auto server = j.find("server"); server != j.end() && !server->is_null()) {
        if (!server->is_object())
            damaged(QStringLiteral("server is of the wrong kind"));
        const qint64 pid = member(*server, "pid", json::value_t::number_integer).get<qint64>();
        // On POSIX systems 0 and negative numbers address process groups, not a single process.
        if (pid <= 0)
            damaged(QStringLiteral("server pid is not a process id"));
        // The start time is required, not optional like the other texts: systems reuse process
        // ids, so the id alone does not identify the server.
        r.server = RecordedServer{
            pid, QString::fromStdString(member(*server, "start_time", json::value_t::string).get<std::string>())};
    }
    return r;
}

// A path can appear more than once: the keys of folder_files usually name folders that also stand
// in environment, source or other.
QStringList record_paths(const InstallationRecord& r)
{
    QStringList paths{r.installation_folder};
    for (const QString& p : {r.environment, r.models_folder, r.env_file, r.logs, r.shortcut})
        if (!p.isEmpty())
            paths << p;
    if (r.model)
        paths << r.model->path;
    if (r.plugin_bundle)
        paths << r.plugin_bundle->path;
    for (const auto& manifest : r.folder_files)
        paths << manifest.first;
    return paths + r.source + r.other + r.folders;
}

QStringList files_in_folder(const QString& folder)
{
    QStringList names;
    const QDir base(folder);
    // Hidden brings in dot files, and System brings in links whose target is gone, which Qt
    // otherwise leaves out. Without FollowSymlinks the iterator does not descend into linked
    // folders.
    QDirIterator it(folder, QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot,
                    QDirIterator::Subdirectories);
    while (it.hasNext()) {
        it.next();
        const QFileInfo info = it.fileInfo();
        // isDir follows links, so a link to a folder needs the second test to be listed. Real
        // folders are left out, which means an empty one leaves no trace in the list.
        if (!info.isDir() || info.isSymLink())
            names << base.relativeFilePath(info.filePath());
    }
    return names;
}

QString installation_record_path(const QString& folder)
{
    return QDir(folder).filePath(QString::fromUtf16(installation_record_name));
}

std::optional<InstallationRecord> load_installation_record(const QString& folder)
{
    const QString path = installation_record_path(folder);
    const QFileInfo info(path);
    // exists follows links and is false for a dangling one. Asking isSymLink too makes that a
    // damaged record instead of no record.
    if (!info.exists() && !info.isSymLink())
        return std::nullopt;
    if (info.isSymLink() || !info.isFile())
        damaged(QStringLiteral("it is not a plain file"));
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        damaged(QStringLiteral("it cannot be read: ") + file.errorString());
    // Checked before readAll, so an oversized file is refused without being loaded into memory.
    if (file.size() > largest_record)
        damaged(QStringLiteral("it is far too large"));
    return record_from_json(file.readAll());
}

void save_installation_record(const QString& folder, const InstallationRecord& record)
{
    QSaveFile file(installation_record_path(folder));
    const QByteArray bytes = record_to_json(record);
    // The order matters: commit, which replaces the old record, is reached only when all bytes
    // were written. On an earlier failure the QSaveFile is dropped without a commit and the old
    // record stays as it was.
    if (!file.open(QIODevice::WriteOnly) || file.write(bytes) != bytes.size() || !file.commit())
        throw VelmoraError(file.errorString());
}
