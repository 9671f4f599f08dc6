/*
 * Hashes a model file in one pass, feeding the same bytes to a digest of the whole file and to one
 * of the current block. The resulting hashes can be stored as a record, and a later set of hashes
 * compared with that record yields the byte ranges that differ. Ranges only make sense when both
 * sides were cut with the same block size.
 */
#include "installer/steps/model_blocks.h"

#include <QDateTime>
#include <QFile>
#include <QFileInfo>

#include <openssl/evp.h>

#include <memory>

namespace {

// SHA-256 through libcrypto, several times faster than the toolkit's own on 2.49 GB.
class Sha256 {
public:
    Sha256() : context_(EVP_MD_CTX_new(), &EVP_MD_CTX_free) { reset(); }
    void reset() { EVP_DigestInit_ex(context_.get(), EVP_sha256(), nullptr); }
    void add(const char* data, qint64 size) { EVP_DigestUpdate(context_.get(), data, size_t(size)); }
    QString finish()
    {
        unsigned char digest[EVP_MAX_MD_SIZE];
        unsigned int length = 0;
        EVP_DigestFinal_ex(context_.get(), digest, &length);
        // A finished digest takes no more data until it is initialised again; this lets one object
        // hash block after block.
        reset();
        return QString::fromLatin1(QByteArray(reinterpret_cast<const char*>(digest), int(length)).toHex());
    }

private:
    std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> context_;
};

}  // namespace

std::optional<ModelHashes> hash_model(const QString& path, const std::function<bool(qint64, qint64)>& progress,
                                      qint64 block_size)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return std::nullopt;
    ModelHashes hashes;
    hashes.size = file.size();
    hashes.block_size = block_size > 0 ? block_size : model_block_size;
    Sha256 whole;
    Sha256 block;
    qint64 in_block = 0;
    qint64 done = 0;
    QByteArray buffer(1024 * 1024, Qt::Uninitialized);
    while (done < hashes.size) {
        // Capped at what the block still lacks, so no read spans two blocks. With 4 MiB blocks and
        // the 1 MiB buffer, a 10 MiB file gives blocks of 4, 4 and 2 MiB.
        const qint64 want = std::min<qint64>(buffer.size(), hashes.block_size - in_block);
        const qint64 got = file.read(buffer.data(), want);
        // Zero bytes before the expected size means the file became shorter meanwhile; no partial
        // hash is returned.
        if (got <= 0)
            return std::nullopt;
        whole.add(buffer.constData(), got);
        block.add(buffer.constData(), got);
        in_block += got;
        done += got;
        // The second condition closes a shorter last block. An empty file never gets here and has
        // no block hashes.
        if (in_block == hashes.block_size || done == hashes.size) {
            hashes.blocks << block.finish();
            in_block = 0;
        }
        if (progress && !progress(done, hashes.size))
            return std::nullopt;
    }
    hashes.sha256 = whole.finish();
    return hashes;
}

RecordedModel recorded_model(const QString& path, const ModelHashes& hashes)
{
    RecordedModel model;
    model.path = path;
    model.size = hashes.size;
    model.sha256 = hashes.sha256;
    // Read from disk at this moment, so call this once the file has its final content and path.
    model.modified = QFileInfo(path).lastModified().toMSecsSinceEpoch();
    model.block_size = hashes.block_size;
    model.blocks = hashes.blocks;
    return model;
}

QList<std::pair<qint64, qint64>> damaged_ranges(const ModelHashes& found, const RecordedModel& expected)
{
    QList<std::pair<qint64, qint64>> ranges;
    // Without comparable blocks the whole file counts as damaged, as for a record made with block
    // size 0.
    if (expected.block_size <= 0 || found.block_size != expected.block_size)
        return {{0, expected.size}};
    for (qsizetype i = 0; i < expected.blocks.size(); ++i) {
        if (i < found.blocks.size() && found.blocks.at(i) == expected.blocks.at(i))
            continue;
        const qint64 start = i * expected.block_size;
        const qint64 end = std::min(start + expected.block_size, expected.size);
        // Adjoining blocks merge: in a 10 MiB file with 4 MiB blocks, damage in the second and
        // third gives one range from 4 to 10 MiB.
        if (!ranges.isEmpty() && ranges.last().second == start)
            ranges.last().second = end;
        else
            ranges.append({start, end});
    }
    return ranges;
}
