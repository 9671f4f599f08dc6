/*
 * Walks a bundle and records a hash for each file or link under its relative path, so that two
 * copies can be compared entry by entry. Plain folders get no entry, and a bundle that does not
 * exist gives an empty map.
 */
#include "installer/steps/bundle_fingerprint.h"

#include <QCryptographicHash>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>

namespace {

QString hash_of(const QFileInfo& info)
{
    if (info.isSymLink()) {
        // The prefix keeps a link from matching a regular file that merely contains the target
        // path.
        const QByteArray link = QByteArray("link:").append(info.symLinkTarget().toUtf8());
        return QString::fromLatin1(QCryptographicHash::hash(link, QCryptographicHash::Sha256).toHex());
    }
    QFile file(info.filePath());
    if (!file.open(QIODevice::ReadOnly))
        return QStringLiteral("unreadable");
    QCryptographicHash hash(QCryptographicHash::Sha256);
    hash.addData(&file);
    return QString::fromLatin1(hash.result().toHex());
}

}  // namespace

std::map<QString, QString> bundle_fingerprint(const QString& bundle)
{
    std::map<QString, QString> files;
    const QFileInfo top(bundle);
    if (top.isSymLink() || !top.isDir()) {
        // exists() follows a link, so a link with a missing target needs its own test.
        if (top.exists() || top.isSymLink())
            files[QString()] = hash_of(top);
        return files;
    }
    const QDir root(bundle);
    QDirIterator it(bundle, QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot,
                    QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QFileInfo info = it.nextFileInfo();
        if (info.isDir() && !info.isSymLink())
            continue;
        files[root.relativeFilePath(info.filePath())] = hash_of(info);
    }
    return files;
}
