#include "installer/steps/model_check.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSaveFile>
#include <QtEndian>

namespace {

// The least a header entry takes: a key-value pair is a length-prefixed key and a type; a
// tensor's description a length-prefixed name, a dimension count, one dimension, a type and
// an offset.
constexpr qint64 smallest_key_value = 8 + 4;
constexpr qint64 smallest_tensor_info = 8 + 4 + 8 + 4 + 8;

}  // namespace

QString gguf_header_problem(const QByteArray& header, qint64 file_size)
{
    if (!header.startsWith("GGUF"))
        return QStringLiteral("it does not begin with the GGUF magic");
    if (header.size() < 16)
        return QStringLiteral("its GGUF header is cut short");
    const auto* bytes = reinterpret_cast<const uchar*>(header.constData());
    const quint32 version = qFromLittleEndian<quint32>(bytes + 4);
    if (version < 1 || version > 3)
        return QStringLiteral("its GGUF version %1 is unknown").arg(version);
    quint64 tensors = 0;
    quint64 key_values = 0;
    qint64 fixed = 0;
    if (version == 1) {
        tensors = qFromLittleEndian<quint32>(bytes + 8);
        key_values = qFromLittleEndian<quint32>(bytes + 12);
        fixed = 16;
    } else {
        if (header.size() < 24)
            return QStringLiteral("its GGUF header is cut short");
        tensors = qFromLittleEndian<quint64>(bytes + 8);
        key_values = qFromLittleEndian<quint64>(bytes + 16);
        fixed = 24;
    }
    const qint64 room = file_size - fixed;
    if (room < 0 || tensors > quint64(room / smallest_tensor_info)
        || key_values > quint64(room / smallest_key_value)
        || qint64(tensors) * smallest_tensor_info + qint64(key_values) * smallest_key_value > room)
        return QStringLiteral("its GGUF header announces %1 tensors and %2 entries, more than %3 bytes can hold")
            .arg(tensors)
            .arg(key_values)
            .arg(file_size);
    return {};
}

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
