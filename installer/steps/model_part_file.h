#pragma once

#include <QByteArray>
#include <QFile>
#include <QIODevice>
#include <QString>

#include <memory>

// The model's temporary file while it downloads: bytes go to the file, and a second thread
// takes the SHA-256 of everything the file holds as it grows, so the check at the end costs
// no second read of gigabytes and does not slow the transfer on its thread.
class ModelPartFile : public QIODevice {
public:
    ModelPartFile();
    ~ModelPartFile() override;

    // Opens (or creates) `path`, keeps its first `keep` bytes and drops any beyond them; the
    // kept bytes are hashed before this returns. Throws VelmoraError.
    void open_keeping(const QString& path, qint64 keep);
    // Drops everything: the answer brings the whole file from its first byte.
    void start_over();
    // Bytes the file holds.
    qint64 held() const { return held_; }
    // Flushes and closes; the SHA-256 (hex, lower case) of all the bytes the file holds.
    QByteArray finish();
    // Flushes and closes, keeping the bytes for a later resume.
    void keep_for_later();

    bool isSequential() const override { return true; }

protected:
    qint64 readData(char*, qint64) override { return -1; }
    qint64 writeData(const char* data, qint64 size) override;

private:
    class Hasher;
    // Writes and hashes what has gathered; false when the file refused it.
    bool write_pending();

    QFile file_;
    QByteArray pending_;  // the network's small pieces, gathered into large writes
    std::unique_ptr<Hasher> hasher_;
    qint64 held_ = 0;
};
