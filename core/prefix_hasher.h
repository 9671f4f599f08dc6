#pragma once

#include <QByteArray>
#include <QString>

#include <memory>

// The SHA-256 of a file that fills in out of order, taken on its own thread over the part that
// is complete from the first byte on: as that part grows the hash follows it, reading the new
// bytes back from the file (the system's cache still holds them), so that when the last byte
// lands only the tail is left. Memory stays one read buffer whatever the file's size.
class PrefixHasher {
public:
    explicit PrefixHasher(const QString& path);
    ~PrefixHasher();
    PrefixHasher(const PrefixHasher&) = delete;
    PrefixHasher& operator=(const PrefixHasher&) = delete;

    // The bytes before `prefix` are written and stay as they are.
    void advance_to(qint64 prefix);
    // Forgets everything hashed: the file starts over.
    void reset();
    // Waits until `size` bytes are hashed; the SHA-256 in lower-case hex. Throws VelmoraError
    // when the file could not be read.
    QByteArray finish(qint64 size);

private:
    class Worker;
    std::unique_ptr<Worker> worker_;
};
