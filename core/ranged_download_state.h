#pragma once

#include <QByteArray>
#include <QString>

#include <map>

// Which bytes of a `.part` file a ranged download has written, and for which file version (the
// host's ETag, else its Last-Modified date with the size). Kept in a small file beside the `.part`, replaced whole on every save, so that
// a killed download leaves either the old or the new list, never half of one.
class RangedDownloadState {
public:
    QByteArray etag;
    QByteArray last_modified;  // the version when the host gives no ETag
    qint64 size = -1;

    // What tells this version of the file: the ETag, else the date; empty when neither is known.
    QByteArray validator() const { return etag.isEmpty() ? last_modified : etag; }

    // Loads `path`; false (and an empty state) when it is missing or unreadable.
    bool load(const QString& path);
    // Writes through a temporary sibling and a rename; false when that failed (the old file stays).
    bool save(const QString& path) const;

    // Marks [start, end) written; touching or overlapping ranges merge.
    void add(qint64 start, qint64 end);
    void clear() { done_.clear(); }
    qint64 held() const;
    // Bytes written from the first one on without a gap.
    qint64 prefix() const;
    const std::map<qint64, qint64>& ranges() const { return done_; }
    // The gaps of [0, size).
    std::map<qint64, qint64> missing() const;

private:
    std::map<qint64, qint64> done_;  // start -> end, disjoint, not touching
};
