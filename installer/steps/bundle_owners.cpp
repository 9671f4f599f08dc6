/*
 * Keeps the owners of a bundle as a text file with one folder per line. Adding an owner reads the
 * whole list, appends the folder if it is new and writes everything back, while unusable lines are
 * dropped on reading.
 */
#include "installer/steps/bundle_owners.h"

#include "core/errors.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSaveFile>

namespace {

// A list of a few folder names; anything larger is not one.
constexpr qint64 largest_list = 1024 * 1024;

}  // namespace

QString bundle_owners_path(const QString& bundle)
{
    // Cleaning removes a trailing slash, which would leave the file name empty: "/p/X.vst3/" gives
    // "/p/.X.vst3.owners".
    const QFileInfo info(QDir::cleanPath(bundle));
    return QDir(info.path()).filePath(u'.' + info.fileName() + QStringLiteral(".owners"));
}

QStringList read_bundle_owners(const QString& bundle)
{
    QFile file(bundle_owners_path(bundle));
    // A link or an oversized file counts as no list.
    if (QFileInfo(file).isSymLink() || !file.open(QIODevice::ReadOnly) || file.size() > largest_list)
        return {};
    QStringList owners;
    for (const QByteArray& line : file.readAll().split('\n')) {
        const QString folder = QString::fromUtf8(line).trimmed();
        if (!folder.isEmpty() && QDir::isAbsolutePath(folder) && !owners.contains(folder))
            owners << folder;
    }
    return owners;
}

void write_bundle_owners(const QString& bundle, const QStringList& owners)
{
    const QString path = bundle_owners_path(bundle);
    if (owners.isEmpty()) {
        if ((QFileInfo::exists(path) || QFileInfo(path).isSymLink()) && !QFile::remove(path))
            throw VelmoraError(QStringLiteral("cannot remove ") + path);
        return;
    }
    // The new list replaces the old one only at commit, so a failed write leaves the old list in
    // place.
    QSaveFile file(path);
    const QByteArray bytes = owners.join(u'\n').toUtf8() + '\n';
    if (!file.open(QIODevice::WriteOnly) || file.write(bytes) != bytes.size() || !file.commit())
        throw VelmoraError(file.errorString());
}

void add_bundle_owner(const QString& bundle, const QString& installation_folder)
{
    if (installation_folder.isEmpty())
        return;
    QStringList owners = read_bundle_owners(bundle);
    // Cleaned before comparing, so "/opt/app/" and "/opt/app" count as one owner.
    const QString folder = QDir::cleanPath(installation_folder);
    if (owners.contains(folder))
        return;
    owners << folder;
    try {
        write_bundle_owners(bundle, owners);
    } catch (const VelmoraError&) {
    }
}
