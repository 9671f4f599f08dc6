/*
 * Puts the server's settings on disk in one step: picks the device, builds the lines for this
 * system and replaces the .env in the installation folder.
 */
#include "installer/steps/env_file.h"

#include "installer/steps/env_lines.h"
#include "installer/steps/server_files.h"

#include <QDir>
#include <QSaveFile>

void setup_environment(InstallContext& context, const QString& install_dir)
{
    const QString device = torch_device(context.system_info);
    const QString path = QDir(install_dir).filePath(QStringLiteral(".env"));
    const QByteArray bytes = text_file_bytes(context.os, env_file_lines(context.os, install_dir, device));
    // Written aside and moved over the old file, so a failed write leaves the earlier .env whole.
    QSaveFile file(path);
    // A short write counts as failure too; without commit() the new text never takes the old
    // file's place.
    if (!file.open(QIODevice::WriteOnly) || file.write(bytes) != bytes.size() || !file.commit())
        throw VelmoraError(u"Cannot write "_qs + QDir::toNativeSeparators(path) + u": "_qs
                           + file.errorString());
    // Reached only after the commit, so the record never names a file that was not written.
    context.record().set_env_file(path);
    context.log(QStringLiteral("✅ .env configuration created with optimal device"));
    context.log(u"   Configured device: "_qs + device);
}
