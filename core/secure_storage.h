#pragma once

#include <QByteArray>
#include <QString>

#include <memory>

class Fernet;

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

    SecureStorage(SecureStorage&&) noexcept;
    SecureStorage& operator=(SecureStorage&&) noexcept;
    ~SecureStorage();

    // Empty in, empty out; otherwise a fresh token (new IV, current time) as ASCII text.
    QString encrypt(const QString& data) const;
    // The plaintext, or the empty text for anything that is not a valid token under this key.
    // Never throws.
    QString decrypt(const QString& encrypted_data) const;

    const QString& db_path() const { return db_path_; }
    // The derived key in URL-safe base64 with padding (44 characters).
    const QString& key() const { return key_; }

private:
    SecureStorage(const QString& db_path, const QByteArray& identity_utf8);

    QString db_path_;
    QString key_;
    std::unique_ptr<Fernet> cipher_;
};
