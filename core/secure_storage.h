#pragma once

#include "core/storage_key.h"

#include <QByteArray>
#include <QString>

// Encrypts the short secrets kept in config.db (API keys, the Hugging Face token) as Fernet
// tokens under a key derived from this machine and this login: node-user-machine, run through
// PBKDF2-HMAC-SHA256. The server derives the same key, so the salt, the iteration count and the
// token format must never change, or every stored value becomes unreadable.
class SecureStorage {
public:
    // Derives the key from the running machine and user. Throws VelmoraError when no login
    // name can be determined.
    explicit SecureStorage(const QString& db_path);

    // Same, from an explicit identity text ("node-user-machine"), for tools and tests.
    static SecureStorage from_identity(const QString& db_path, const QString& identity);
    // With a key whose derivation runs on a thread of its own: the first call that needs the
    // key waits for it.
    SecureStorage(const QString& db_path, StorageKeyDerivation key);

    // Waits for the key. Throws VelmoraError when it could not be derived (no login name,
    // OpenSSL failed), so that a program can stop at a point of its choosing.
    void wait_for_key() const;

    // Empty in, empty out; otherwise a fresh token (new IV, current time) as ASCII text.
    // Throws VelmoraError when the key could not be derived or OpenSSL fails.
    QString encrypt(const QString& data) const;
    // The plaintext, or the empty text for anything that is not a valid token under this key
    // (or when there is no key). Never throws.
    QString decrypt(const QString& encrypted_data) const;

    const QString& db_path() const { return db_path_; }
    // The derived key in URL-safe base64 with padding (44 characters). Throws as
    // wait_for_key().
    const QString& key() const { return key_.get().text; }

private:
    QString db_path_;
    StorageKeyDerivation key_;
};
