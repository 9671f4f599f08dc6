#include "launcher/onboarding/installed_model.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonObject>

namespace {

// Written by the installer into the installation folder; only the model's path is read here.
const QString record_name = QStringLiteral(".velmora-installation.json");
const QString default_model = QStringLiteral("models/gemma-3-4b-it.gguf");

// The model path a record names, empty when the record is missing, unreadable or names none.
QString recorded_model(const QDir& folder)
{
    QFile file(folder.filePath(record_name));
    if (!file.open(QIODevice::ReadOnly))
        return {};
    // A record is a few kilobytes; anything much larger is not one.
    const QJsonDocument record = QJsonDocument::fromJson(file.read(1 << 20));
    return record.object().value(QStringLiteral("model")).toObject().value(QStringLiteral("path")).toString();
}

bool is_file(const QString& path)
{
    return !path.isEmpty() && QFileInfo(path).isFile();
}

}  // namespace

std::optional<InstalledModel> find_installed_model(const QStringList& folders)
{
    for (const QString& name : folders) {
        const QDir folder(name);
        if (name.isEmpty() || !folder.exists())
            continue;
        const QString folder_path = QDir::cleanPath(folder.absolutePath());
        const QString recorded = recorded_model(folder);
        if (QDir::isAbsolutePath(recorded) && is_file(recorded))
            return InstalledModel{folder_path, QDir::cleanPath(recorded)};
        const QString fallback = folder.absoluteFilePath(default_model);
        if (is_file(fallback))
            return InstalledModel{folder_path, QDir::cleanPath(fallback)};
    }
    return std::nullopt;
}
