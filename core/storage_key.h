#pragma once

#include "core/fernet.h"

#include <QString>

#include <future>
#include <memory>

// The secret store's key: the machine's identity run through PBKDF2-HMAC-SHA256, and the
// Fernet cipher made from it.
struct StorageKey {
    QString text;  // URL-safe base64 with padding (44 characters)
    Fernet cipher;
};

// A StorageKey being derived on a thread of its own. With the server's iteration count the
// derivation takes tens of milliseconds, most of a launcher's start, so the launcher starts it
// first and builds its window meanwhile; the key is waited for where a secret is first read.
class StorageKeyDerivation {
public:
    // Derives the key of this machine and login; the identity is read on that thread too.
    static StorageKeyDerivation start();
    // Same, from an explicit identity text ("node-user-machine").
    static StorageKeyDerivation start_from_identity(const QString& identity);
    // Derived here and now; throws VelmoraError as get() would.
    static StorageKeyDerivation derive_now(const QString& identity);

    // Waits for the key. Throws VelmoraError when no login name could be found or OpenSSL
    // failed; every call throws the same.
    const StorageKey& get() const;
    bool valid() const { return key_.valid(); }

private:
    explicit StorageKeyDerivation(std::shared_future<std::shared_ptr<const StorageKey>> key);

    // The thread's result; the last copy to go waits for the thread, so none outlives it.
    std::shared_future<std::shared_ptr<const StorageKey>> key_;
};
