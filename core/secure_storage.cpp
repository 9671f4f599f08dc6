#include "core/secure_storage.h"

#include "core/errors.h"
#include "core/fernet.h"
#include "core/machine_identity.h"

#include <QStringDecoder>

#include <openssl/crypto.h>
#include <openssl/evp.h>

// Shared with the server; changing any of these makes every stored secret unreadable.
static constexpr char key_salt[] = "marlowes_tonal_brine_8462";
static constexpr int key_iterations = 100000;

static QString text_of_token(const Fernet& cipher, const QString& encrypted_data)
{
    // A token is ASCII. Anything else is not one, and must not reach toLatin1(), which would
    // quietly turn it into '?'.
    for (const QChar c : encrypted_data) {
        if (c.unicode() > 0x7f)
            return QString();
    }
    const std::optional<QByteArray> plain = cipher.decrypt(encrypted_data.toLatin1());
    if (!plain)
        return QString();
    // Strict, like Python's bytes.decode("utf-8"): invalid sequences, encoded surrogates and
    // overlong forms fail, and a leading byte-order mark is part of the text, not dropped.
    QStringDecoder utf8(QStringDecoder::Utf8,
                        QStringDecoder::Flag::Stateless | QStringDecoder::Flag::ConvertInitialBom);
    QString text = utf8.decode(*plain);
    return utf8.hasError() ? QString() : text;
}

SecureStorage::SecureStorage(const QString& db_path)
    : SecureStorage(db_path, machine_identity().toUtf8())
{
}

SecureStorage SecureStorage::from_identity(const QString& db_path, const QString& identity)
{
    return SecureStorage(db_path, identity.toUtf8());
}

SecureStorage::SecureStorage(const QString& db_path, const QByteArray& identity_utf8)
    : db_path_(db_path)
{
    std::array<unsigned char, Fernet::raw_key_size> raw{};
    if (PKCS5_PBKDF2_HMAC(identity_utf8.constData(), int(identity_utf8.size()),
                          reinterpret_cast<const unsigned char*>(key_salt), int(sizeof key_salt - 1),
                          key_iterations, EVP_sha256(), int(raw.size()), raw.data())
        != 1)
        throw VelmoraError(QStringLiteral("Cannot derive the key for stored secrets: OpenSSL's "
                                          "PBKDF2-HMAC-SHA256 failed."));
    const QByteArray raw_view = QByteArray::fromRawData(reinterpret_cast<const char*>(raw.data()), raw.size());
    key_ = QString::fromLatin1(raw_view.toBase64(QByteArray::Base64UrlEncoding));
    cipher_ = std::make_unique<Fernet>(raw);
    OPENSSL_cleanse(raw.data(), raw.size());
}

SecureStorage::SecureStorage(SecureStorage&&) noexcept = default;
SecureStorage& SecureStorage::operator=(SecureStorage&&) noexcept = default;
SecureStorage::~SecureStorage() = default;

QString SecureStorage::encrypt(const QString& data) const
{
    if (data.isEmpty() || !cipher_)
        return QString();
    return QString::fromLatin1(cipher_->encrypt(data.toUtf8()));
}

QString SecureStorage::decrypt(const QString& encrypted_data) const
{
    if (encrypted_data.isEmpty() || !cipher_)
        return QString();
    try {
        return text_of_token(*cipher_, encrypted_data);
    } catch (...) {
        // Only allocation can fail here, on an input of gigabytes, which is no token either.
        return QString();
    }
}
