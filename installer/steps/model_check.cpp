/*
 * Stores a finished model's digest and size in a small side file and reads them back, while
 * file_sha256 computes the digest of a file itself. Reader and writer share the path rule and a
 * two-line format, so a change to the format has to be made on both sides.
 */
#include "installer/steps/model_check.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSaveFile>

QString model_record_path(const QString& model_path)
{
    const QFileInfo model(model_path);
    return QDir(model.path()).filePath(u'.' + model.fileName() + QStringLiteral(".sha256"));
}

std::optional<ModelRecord> read_model_record(const QString& model_path)
{
    QFile file(model_record_path(model_path));
    if (!file.open(QIODevice::ReadOnly))
        return std::nullopt;
    // "{sha256}  {name}\n{size}\n", the first line as sha256sum writes it.
    const QList<QByteArray> lines = file.read(4096).split('\n');
    // The closing newline yields a third, empty piece: "ab…  m.gguf\n5\n" gives the digest line,
    // "5" and "". Fewer than two pieces means a cut-off record, which counts as none.
    if (lines.size() < 2)
        return std::nullopt;
    ModelRecord record;
    record.sha256 = lines.at(0).split(' ').value(0).toLower();
    bool ok = false;
    record.size = lines.at(1).trimmed().toLongLong(&ok);
    if (!ok || record.size < 0 || record.sha256.size() != 64)
        return std::nullopt;
    return record;
}

void write_model_record(const QString& model_path, const ModelRecord& record)
{
    // The bytes gather in a temporary file that commit() renames into place, so a reader never
    // meets half a record.
    QSaveFile file(model_record_path(model_path));
    if (!file.open(QIODevice::WriteOnly))
        return;
    file.write(record.sha256 + "  " + QFileInfo(model_path).fileName().toUtf8() + '\n'
               + QByteArray::number(record.size) + '\n');
    file.commit();
}

QByteArray file_sha256(const QString& path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return {};
    QCryptographicHash hash(QCryptographicHash::Sha256);
    if (!hash.addData(&file))
        return {};
    return hash.result().toHex();
}
