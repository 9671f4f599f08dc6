#pragma once

#include <QByteArray>
#include <QByteArrayView>

#include <array>
#include <optional>

// Fernet tokens, version 0x80: 0x80 | big-endian time (8) | IV (16) | AES-128-CBC ciphertext
// with PKCS#7 padding | HMAC-SHA256 of everything before it (32), in URL-safe base64 with '='
// padding. Works on bytes only; turning text into bytes and keys into being is the caller's job.
//
// Every method is const and keeps its OpenSSL state on its own stack, so one instance may serve
// any number of threads at once. The time inside a token is written but never checked: the
// values stored with it are meant to stay readable for as long as the key does.
class Fernet {
public:
    static constexpr qsizetype raw_key_size = 32;
    static constexpr qsizetype iv_size = 16;

    // The first 16 bytes sign, the last 16 encrypt.
    explicit Fernet(const std::array<unsigned char, raw_key_size>& raw_key);
    Fernet(const Fernet&) = default;
    Fernet& operator=(const Fernet&) = default;
    ~Fernet();

    // nullopt unless the text is URL-safe base64 of exactly 32 bytes.
    static std::optional<Fernet> from_key(QByteArrayView base64url_key);

    // A token for the current time and a fresh random IV. Throws VelmoraError when OpenSSL
    // cannot provide random bytes or run the cipher.
    QByteArray encrypt(const QByteArray& plain) const;
    // The same with the time and the IV chosen by the caller (16 bytes), for known-answer checks.
    QByteArray encrypt_with(const QByteArray& plain, quint64 time, const QByteArray& iv) const;

    // The plaintext, or nullopt for anything that is not a well-formed token signed with this
    // key. The text is read as decode_token_text() reads it; everything after that is strict.
    // Never throws.
    std::optional<QByteArray> decrypt(QByteArrayView token) const;

    // Strict URL-safe base64: only [A-Za-z0-9_-], length a multiple of four, at most two '='
    // and only at the end. Leftover bits in the last character are ignored.
    static std::optional<QByteArray> decode_base64url(QByteArrayView text);

    // A token's text read the way the server's Python reads it (base64.urlsafe_b64decode, that
    // is binascii.a2b_base64 in its default, non-strict mode), so that a value the server
    // accepts in config.db reads here too: bytes outside the alphabet (blanks, line breaks)
    // are skipped, '+' and '/' count like '-' and '_', '=' before the third character of a
    // group is skipped, and the first complete padding ends the text, whatever follows.
    // nullopt where Python fails: a group left with one or two characters and no padding.
    static std::optional<QByteArray> decode_token_text(QByteArrayView text);

private:
    std::array<unsigned char, 16> signing_key_{};
    std::array<unsigned char, 16> encryption_key_{};
};
