#pragma once

#include "installer/steps/installation_record.h"

#include <QString>
#include <QStringList>

#include <functional>
#include <optional>

// The model is hashed block by block as well as whole: a later repair finds a damaged block by
// its hash and fetches that block's range again instead of 2.49 GB.
inline constexpr qint64 model_block_size = 4 * 1024 * 1024;

struct ModelHashes {
    qint64 size = 0;
    QString sha256;       // hex, of the whole file
    qint64 block_size = model_block_size;
    QStringList blocks;   // hex, one per block of block_size bytes
};

// Reads the file once. `progress` (bytes read, size) may say stop: nullopt then, as when the
// file cannot be read.
std::optional<ModelHashes> hash_model(const QString& path,
                                      const std::function<bool(qint64 done, qint64 size)>& progress = {},
                                      qint64 block_size = model_block_size);

// The record of a model on disk now, with its hashes.
RecordedModel recorded_model(const QString& path, const ModelHashes& hashes);

// The [start, end) byte ranges of the blocks whose hash differs from `expected` (blocks past the
// end of `expected` count as differing).
QList<std::pair<qint64, qint64>> damaged_ranges(const ModelHashes& found, const RecordedModel& expected);
