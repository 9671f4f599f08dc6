/*
 * Leaves a marker file in folders the installer makes, and tells such folders apart later by that
 * file. create_installation_folder writes the marker, and made_by_installation looks for it again,
 * accepting no link to a folder.
 */
#include "installer/steps/installation_marker.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <filesystem>
#include <system_error>

namespace fs = std::filesystem;

bool has_installation_marker(const QString& folder)
{
    return QFileInfo(QDir(folder).filePath(QString::fromUtf16(installation_marker_name))).isFile();
}

bool made_by_installation(const QString& folder)
{
    const QFileInfo info(folder);
    return info.isDir() && !info.isSymLink() && has_installation_marker(folder);
}

void write_installation_marker(const QString& folder)
{
    QFile marker(QDir(folder).filePath(QString::fromUtf16(installation_marker_name)));
    if (!marker.open(QIODevice::WriteOnly | QIODevice::Truncate | QIODevice::Text))
        return;
    marker.write("This folder was created by the Velmora installer.\n"
                 "The installer may clean and rebuild it.\n");
}

bool create_installation_folder(const QString& folder, QString* error, bool* permission_refused,
                                bool mark)
{
    const fs::path path(folder.toStdU16String());
    std::error_code ec;
    // Asked before anything is made: after create_directories a new folder and an old one look the
    // same, and an old one must not get the marker.
    const bool existed = fs::exists(path, ec);
    ec.clear();
    fs::create_directories(path, ec);
    // A path taken by something other than a folder becomes an error, so true means that a folder
    // stands there.
    if (!ec && !fs::is_directory(path, ec))
        ec = std::make_error_code(std::errc::not_a_directory);
    if (ec) {
        if (error)
            *error = QString::fromLocal8Bit(ec.message()) + QStringLiteral(": '") + folder + u'\'';
        if (permission_refused)
            *permission_refused = ec == std::errc::permission_denied
                                  || ec == std::errc::operation_not_permitted;
        return false;
    }
    if (!existed && mark)
        write_installation_marker(folder);
    return true;
}
