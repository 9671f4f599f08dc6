#include "core/secure_storage.h"

#include "core/errors.h"
#include "core/fernet.h"
#include "core/machine_identity.h"

#include <QStringDecoder>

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
    : db_path_(db_path), key_(StorageKeyDerivation::derive_now(machine_identity()))
{
}

SecureStorage::SecureStorage(const QString& db_path, StorageKeyDerivation key)
    : db_path_(db_path), key_(std::move(key))
{
}

SecureStorage SecureStorage::from_identity(const QString& db_path, const QString& identity)
{
    return SecureStorage(db_path, StorageKeyDerivation::derive_now(identity));
}

void SecureStorage::wait_for_key() const
{
    key_.get();
}

QString SecureStorage::encrypt(const QString& data) const
{
    if (data.isEmpty() || !key_.valid())
        return QString();
    return QString::fromLatin1(key_.get().cipher.encrypt(data.toUtf8()));
}

QString SecureStorage::decrypt(const QString& encrypted_data) const
{
    if (encrypted_data.isEmpty() || !key_.valid())
        return QString();
    try {
        return text_of_token(key_.get().cipher, encrypted_data);
    } catch (...) {
        // A key that could not be derived reads nothing, as a wrong one would; apart from that
        // only allocation can fail here, on an input of gigabytes, which is no token either.
        return QString();
    }
}
