/*
 * Gathers incoming bytes into large blocks, writes them to disk and hands the same blocks to a
 * background thread for hashing. open_keeping comes first and sends the bytes already on disk
 * through the hasher, so the digest covers the file from its start. Writes then pass through
 * writeData and write_pending, and finish closes the file and collects the digest. A block goes to
 * the hasher after the file has taken it whole.
 */
#include "installer/steps/model_part_file.h"

#include "core/errors.h"

#include <QDir>

#include <openssl/evp.h>

#include <condition_variable>
#include <deque>
#include <mutex>
#include <thread>

namespace {
constexpr qsizetype write_block = 2 * 1024 * 1024;
}

// Takes blocks in order and hashes them on its own thread. At most `max_queued` bytes wait,
// which bounds memory whatever the speeds of network, disk and hash.
class ModelPartFile::Hasher {
public:
    // thread_ is declared last, so the mutex, the condition and the queue exist before run() uses
    // them. The context gets its algorithm after the thread has started, which works because run()
    // leaves it alone until a block is queued.
    Hasher() : context_(EVP_MD_CTX_new()), thread_([this] { run(); })
    {
        EVP_DigestInit_ex(context_, EVP_sha256(), nullptr);
    }
    ~Hasher()
    {
        {
            std::lock_guard lock(mutex_);
            stopping_ = true;
        }
        changed_.notify_all();
        // run() returns once the queue is empty, so waiting blocks are still hashed before the
        // join ends. The context must outlive that.
        thread_.join();
        EVP_MD_CTX_free(context_);
    }

    void add(QByteArray block)
    {
        std::unique_lock lock(mutex_);
        // The total is tested before this block joins it: with 31 MiB waiting, a 4 MiB block still
        // enters and makes 35, and the next call waits until the total is below 32 again.
        changed_.wait(lock, [this] { return queued_ < max_queued; });
        queued_ += block.size();
        blocks_.push_back(std::move(block));
        changed_.notify_all();
    }

    // Waits for the queue to drain, then gives the digest and starts afresh.
    QByteArray digest_and_reset()
    {
        std::unique_lock lock(mutex_);
        // An empty queue is not enough: the last block leaves it before it is hashed, so without
        // busy_ the digest could miss that block.
        changed_.wait(lock, [this] { return blocks_.empty() && !busy_; });
        unsigned char out[EVP_MAX_MD_SIZE];
        unsigned int length = 0;
        EVP_DigestFinal_ex(context_, out, &length);
        EVP_DigestInit_ex(context_, EVP_sha256(), nullptr);
        return QByteArray(reinterpret_cast<const char*>(out), int(length)).toHex();
    }

private:
    static constexpr qsizetype max_queued = 32 * 1024 * 1024;

    void run()
    {
        std::unique_lock lock(mutex_);
        for (;;) {
            changed_.wait(lock, [this] { return stopping_ || !blocks_.empty(); });
            if (blocks_.empty())
                return;
            QByteArray block = std::move(blocks_.front());
            blocks_.pop_front();
            busy_ = true;
            // Hashing runs unlocked so that add() can queue meanwhile. queued_ drops afterwards,
            // so the block in work still counts towards the limit.
            lock.unlock();
            EVP_DigestUpdate(context_, block.constData(), size_t(block.size()));
            lock.lock();
            busy_ = false;
            queued_ -= block.size();
            changed_.notify_all();
        }
    }

    EVP_MD_CTX* context_;
    std::mutex mutex_;
    std::condition_variable changed_;
    std::deque<QByteArray> blocks_;
    qsizetype queued_ = 0;
    bool busy_ = false;
    bool stopping_ = false;
    std::thread thread_;
};

ModelPartFile::ModelPartFile() : hasher_(std::make_unique<Hasher>()) {}

ModelPartFile::~ModelPartFile()
{
    if (isOpen())
        keep_for_later();
}

void ModelPartFile::open_keeping(const QString& path, qint64 keep)
{
    file_.setFileName(path);
    if (!file_.open(QIODevice::ReadWrite | QIODevice::Unbuffered))
        throw VelmoraError(u"Cannot write "_qs + QDir::toNativeSeparators(path) + u": "_qs
                           + file_.errorString());
    // A file shorter than asked lowers keep: 10 wanted with 6 bytes on disk resumes at 6, which
    // held() then reports.
    keep = std::min(keep, file_.size());
    if (!file_.resize(keep))
        throw VelmoraError(u"Cannot write "_qs + QDir::toNativeSeparators(path) + u": "_qs
                           + file_.errorString());
    hasher_->digest_and_reset();
    constexpr qint64 chunk = 4 * 1024 * 1024;
    for (qint64 done = 0; done < keep;) {
        QByteArray block = file_.read(std::min(chunk, keep - done));
        if (block.isEmpty())
            throw VelmoraError(u"Cannot read "_qs + QDir::toNativeSeparators(path) + u": "_qs
                               + file_.errorString());
        done += block.size();
        hasher_->add(std::move(block));
    }
    file_.seek(keep);
    held_ = keep;
    pending_.reserve(write_block);
    // Opens this device itself, apart from file_; QIODevice refuses writes until that is done.
    QIODevice::open(QIODevice::WriteOnly);
}

void ModelPartFile::start_over()
{
    pending_.clear();
    hasher_->digest_and_reset();
    if (!file_.resize(0) || !file_.seek(0))
        throw VelmoraError(u"Cannot write "_qs + QDir::toNativeSeparators(file_.fileName()) + u": "_qs
                           + file_.errorString());
    held_ = 0;
}

bool ModelPartFile::write_pending()
{
    if (pending_.isEmpty())
        return true;
    for (qsizetype done = 0; done < pending_.size();) {
        const qint64 written = file_.write(pending_.constData() + done, pending_.size() - done);
        if (written <= 0) {
            setErrorString(file_.errorString());
            // held_ had counted the gathered bytes on arrival, so it falls back to the file's real
            // size. Clearing pending_ keeps keep_for_later from trying the same bytes again.
            held_ = file_.size();
            pending_.clear();
            return false;
        }
        done += written;
    }
    hasher_->add(std::move(pending_));
    pending_ = QByteArray();
    pending_.reserve(write_block);
    return true;
}

qint64 ModelPartFile::writeData(const char* data, qint64 size)
{
    pending_.append(data, size);
    held_ += size;
    if (pending_.size() >= write_block && !write_pending())
        return -1;
    return size;
}

QByteArray ModelPartFile::finish()
{
    if (file_.isOpen() && (!write_pending() || !file_.flush()))
        throw VelmoraError(u"Cannot write "_qs + QDir::toNativeSeparators(file_.fileName()) + u": "_qs
                           + file_.errorString());
    keep_for_later();
    return hasher_->digest_and_reset();
}

void ModelPartFile::keep_for_later()
{
    if (file_.isOpen()) {
        write_pending();
        file_.flush();
        file_.close();
    }
    QIODevice::close();
}
