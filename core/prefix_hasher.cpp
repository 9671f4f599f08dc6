/*
 * Hashes the finished front of a file on a worker thread while the rest is still being written.
 * Callers raise a target, the worker reads and digests blocks until it has caught up, and finish
 * waits for that and takes the digest. One mutex guards the counters and flags, and one condition
 * variable carries the signals both ways. The digest context is used without the lock only while
 * busy_ is set, so other threads must see busy_ false before touching it.
 */
#include "core/prefix_hasher.h"

#include "core/errors.h"

#include <QDir>
#include <QFile>

#include <openssl/evp.h>

#include <condition_variable>
#include <mutex>
#include <thread>

namespace {
constexpr qint64 read_block = 4 * 1024 * 1024;
}

class PrefixHasher::Worker {
public:
    explicit Worker(const QString& path) : path_(path), context_(EVP_MD_CTX_new())
    {
        EVP_DigestInit_ex(context_, EVP_sha256(), nullptr);
        // Started last, when the members and the context that run() uses are ready.
        thread_ = std::thread([this] { run(); });
    }
    ~Worker()
    {
        {
            std::lock_guard lock(mutex_);
            stopping_ = true;
        }
        changed_.notify_all();
        // The worker sees the stop between blocks, so this waits for at most the block in hand;
        // the context may be freed only after the join.
        thread_.join();
        EVP_MD_CTX_free(context_);
    }

    void advance_to(qint64 prefix)
    {
        std::lock_guard lock(mutex_);
        // The target never moves back here, since digested bytes cannot be taken out again.
        if (prefix > target_) {
            target_ = prefix;
            changed_.notify_all();
        }
    }

    void reset()
    {
        std::unique_lock lock(mutex_);
        // A block in flight is still feeding the context, so restarting the digest has to wait for
        // it.
        changed_.wait(lock, [this] { return !busy_; });
        EVP_DigestInit_ex(context_, EVP_sha256(), nullptr);
        hashed_ = target_ = 0;
        error_.clear();
    }

    QByteArray finish(qint64 size)
    {
        std::unique_lock lock(mutex_);
        if (size > target_)
            target_ = size;
        changed_.notify_all();
        // A read error also ends the wait, as the worker takes no further block until reset()
        // clears it.
        changed_.wait(lock, [&] { return (hashed_ >= size && !busy_) || !error_.isEmpty(); });
        if (!error_.isEmpty())
            throw VelmoraError(error_);
        unsigned char out[EVP_MAX_MD_SIZE];
        unsigned int length = 0;
        EVP_DigestFinal_ex(context_, out, &length);
        // Finalising uses up the context; a fresh start leaves the hasher ready for another pass
        // from byte 0.
        EVP_DigestInit_ex(context_, EVP_sha256(), nullptr);
        hashed_ = target_ = 0;
        return QByteArray(reinterpret_cast<const char*>(out), int(length)).toHex();
    }

private:
    void run()
    {
        QFile file(path_);
        QByteArray buffer;
        std::unique_lock lock(mutex_);
        for (;;) {
            changed_.wait(lock, [this] { return stopping_ || (hashed_ < target_ && error_.isEmpty()); });
            if (stopping_)
                return;
            const qint64 at = hashed_;
            // With nothing hashed and a target of 10 MiB, the rounds take 4, 4 and 2 MiB.
            const qint64 take = std::min(read_block, target_ - hashed_);
            busy_ = true;
            // Reading and digesting run unlocked, so advance_to() does not have to wait for the
            // disk.
            lock.unlock();
            QString failure;
            if (!file.isOpen() && !file.open(QIODevice::ReadOnly | QIODevice::Unbuffered))
                failure = file.errorString();
            else {
                buffer.resize(take);
                if (!file.seek(at) || file.read(buffer.data(), take) != take)
                    failure = file.errorString().isEmpty() ? QStringLiteral("the file is shorter than expected")
                                                           : file.errorString();
                else
                    EVP_DigestUpdate(context_, buffer.constData(), size_t(take));
            }
            lock.lock();
            busy_ = false;
            if (!failure.isEmpty())
                error_ = u"Cannot read "_qs + QDir::toNativeSeparators(path_) + u" back to check it: "_qs + failure;
            else if (hashed_ == at)  // not reset meanwhile
                hashed_ = at + take;
            changed_.notify_all();
        }
    }

    QString path_;
    EVP_MD_CTX* context_;
    std::mutex mutex_;
    std::condition_variable changed_;
    qint64 hashed_ = 0;
    qint64 target_ = 0;
    bool busy_ = false;
    bool stopping_ = false;
    QString error_;
    std::thread thread_;
};

PrefixHasher::PrefixHasher(const QString& path) : worker_(std::make_unique<Worker>(path)) {}
PrefixHasher::~PrefixHasher() = default;
void PrefixHasher::advance_to(qint64 prefix) { worker_->advance_to(prefix); }
void PrefixHasher::reset() { worker_->reset(); }
QByteArray PrefixHasher::finish(qint64 size) { return worker_->finish(size); }
