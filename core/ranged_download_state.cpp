/*
 * Keeps the finished byte ranges as an ordered map from start to end, and stores them with the
 * file's version and size as one JSON object. Loading passes each stored range through the same
 * merge as a fresh one, so the order in the file does not matter. The totals, the prefix and the
 * gaps are then found without any overlap checks, because the merge leaves ranges apart.
 */
#include "core/ranged_download_state.h"

#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

#include <filesystem>

bool RangedDownloadState::load(const QString& path)
{
    *this = RangedDownloadState();
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return false;
    // A state file over 1 MiB is cut mid-JSON, fails to parse and ends as an empty object, which
    // the size check below turns away.
    const QJsonObject root = QJsonDocument::fromJson(file.read(1 << 20)).object();
    const QJsonArray done = root.value(QStringLiteral("done")).toArray();
    etag = root.value(QStringLiteral("etag")).toString().toUtf8();
    last_modified = root.value(QStringLiteral("last_modified")).toString().toUtf8();
    size = qint64(root.value(QStringLiteral("size")).toDouble(-1));
    if (validator().isEmpty() || size <= 0)
        return (*this = RangedDownloadState(), false);
    for (const QJsonValue& item : done) {
        const QJsonArray pair = item.toArray();
        const qint64 start = qint64(pair.at(0).toDouble(-1));
        const qint64 end = qint64(pair.at(1).toDouble(-1));
        // One bad range discards the whole list: a range wrongly held as finished would not be
        // fetched again.
        if (pair.size() != 2 || start < 0 || end <= start || end > size)
            return (*this = RangedDownloadState(), false);
        add(start, end);
    }
    return true;
}

bool RangedDownloadState::save(const QString& path) const
{
    QJsonArray done;
    for (const auto& [start, end] : done_)
        done.append(QJsonArray{double(start), double(end)});
    QJsonObject root{{QStringLiteral("etag"), QString::fromUtf8(etag)},
                     {QStringLiteral("size"), double(size)},
                     {QStringLiteral("done"), done}};
    if (!last_modified.isEmpty())
        root.insert(QStringLiteral("last_modified"), QString::fromUtf8(last_modified));
    const QString temporary = path + QStringLiteral(".tmp");
    QFile file(temporary);
    const QByteArray bytes = QJsonDocument(root).toJson(QJsonDocument::Compact) + '\n';
    // On a full disk the write is taken and only the flush fails: both are checked, or an
    // empty list would replace a good one.
    const bool written = file.open(QIODevice::WriteOnly | QIODevice::Truncate) && file.write(bytes) == bytes.size()
        && file.flush();
    file.close();
    if (!written || file.error() != QFileDevice::NoError) {
        QFile::remove(temporary);
        return false;
    }
    // No fsync: this guards against a killed process, whose written bytes the system keeps; after
    // a power cut the file's SHA-256 check catches whatever the disk lost.
    std::error_code error;
    // Unlike QFile::rename, this replaces an existing target.
    std::filesystem::rename(temporary.toStdU16String(), path.toStdU16String(), error);
    if (error)
        QFile::remove(temporary);
    return !error;
}

void RangedDownloadState::add(qint64 start, qint64 end)
{
    if (end <= start)
        return;
    // Only the last range starting at or before `start` can reach it from the left. With {0-10,
    // 20-30}, adding 10-20 first absorbs 0-10, then the loop absorbs 20-30, leaving 0-30.
    auto it = done_.upper_bound(start);
    if (it != done_.begin()) {
        auto before = std::prev(it);
        if (before->second >= start) {
            start = before->first;
            end = std::max(end, before->second);
            it = done_.erase(before);
        }
    }
    while (it != done_.end() && it->first <= end) {
        end = std::max(end, it->second);
        it = done_.erase(it);
    }
    done_.emplace(start, end);
}

qint64 RangedDownloadState::held() const
{
    qint64 sum = 0;
    for (const auto& [start, end] : done_)
        sum += end - start;
    return sum;
}

qint64 RangedDownloadState::prefix() const
{
    // Touching ranges are merged, so the first range alone gives the whole prefix.
    return !done_.empty() && done_.begin()->first == 0 ? done_.begin()->second : 0;
}

std::map<qint64, qint64> RangedDownloadState::missing() const
{
    std::map<qint64, qint64> gaps;
    qint64 at = 0;
    // With size 100 and 10-20, 50-100 held, the gaps are 0-10 and 20-50; `at` ends at 100, so no
    // tail is added.
    for (const auto& [start, end] : done_) {
        if (start > at)
            gaps.emplace(at, start);
        at = end;
    }
    if (size > at)
        gaps.emplace(at, size);
    return gaps;
}
