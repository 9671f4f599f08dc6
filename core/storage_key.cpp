/*
 * Runs the identity text through PBKDF2 and holds the outcome in a shared future, whichever thread
 * did the work. The two start functions hand derive() to std::async, which stores an exception for
 * get() to rethrow; derive_now() calls it inline, so a failure leaves at once and no object is
 * made.
 */
#include "core/storage_key.h"

#include "core/errors.h"
#include "core/machine_identity.h"

#include <openssl/crypto.h>
#include <openssl/evp.h>

#include <array>

namespace {

// Shared with the server; changing any of these makes every stored secret unreadable.
constexpr char key_salt[] = "marlowes_tonal_brine_8462";
constexpr int key_iterations = 100000;

std::shared_ptr<const StorageKey> derive(const QByteArray& identity_utf8)
{
    std::array<unsigned char, Fernet::raw_key_size> raw{};
    // The salt goes in without its closing zero byte, hence sizeof minus 1; counting it would give
    // another key.
    if (PKCS5_PBKDF2_HMAC(identity_utf8.constData(), int(identity_utf8.size()),
                          reinterpret_cast<const unsigned char*>(key_salt), int(sizeof key_salt - 1),
                          key_iterations, EVP_sha256(), int(raw.size()), raw.data())
        != 1)
        throw VelmoraError(QStringLiteral("Cannot derive the key for stored secrets: OpenSSL's "
                                          "PBKDF2-HMAC-SHA256 failed."));
    // This only points into `raw`, so the text and the cipher must both be made before the wipe
    // below.
    const QByteArray raw_view = QByteArray::fromRawData(reinterpret_cast<const char*>(raw.data()), raw.size());
    auto key = std::make_shared<const StorageKey>(
        StorageKey{QString::fromLatin1(raw_view.toBase64(QByteArray::Base64UrlEncoding)), Fernet(raw)});
    OPENSSL_cleanse(raw.data(), raw.size());
    return key;
}

}  // namespace

StorageKeyDerivation::StorageKeyDerivation(std::shared_future<std::shared_ptr<const StorageKey>> key)
    : key_(std::move(key))
{
}

StorageKeyDerivation StorageKeyDerivation::start()
{
    // The explicit policy forces a thread; the default one could put the work off until the first
    // get().
    return StorageKeyDerivation(std::async(std::launch::async, [] { return derive(machine_identity().toUtf8()); }).share());
}

StorageKeyDerivation StorageKeyDerivation::start_from_identity(const QString& identity)
{
    // Converted before the thread starts, so the lambda owns its bytes and `identity` may go away.
    return StorageKeyDerivation(
        std::async(std::launch::async, [utf8 = identity.toUtf8()] { return derive(utf8); }).share());
}

StorageKeyDerivation StorageKeyDerivation::derive_now(const QString& identity)
{
    std::promise<std::shared_ptr<const StorageKey>> done;
    done.set_value(derive(identity.toUtf8()));
    return StorageKeyDerivation(done.get_future().share());
}

const StorageKey& StorageKeyDerivation::get() const
{
    // The reference lasts as long as some copy shares this future's state.
    return *key_.get();
}
