#pragma once

#include <QByteArray>
#include <QString>

#include <optional>

// What a verified download left beside the model: its SHA-256 (hex) and size.
struct ModelRecord {
    QByteArray sha256;
    qint64 size = -1;
};

// "{folder}/.{model name}.sha256": hidden, so that the models folder shows the models alone.
QString model_record_path(const QString& model_path);
std::optional<ModelRecord> read_model_record(const QString& model_path);
// Best effort: without a record, the next run checks the model again.
void write_model_record(const QString& model_path, const ModelRecord& record);

// The SHA-256 (hex) of a file, empty when it cannot be read.
QByteArray file_sha256(const QString& path);
