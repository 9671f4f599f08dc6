/*
 * Turns bytes into signed, encrypted text tokens and back, with OpenSSL doing the cipher and the
 * MAC. encrypt() picks the time and IV and hands them to encrypt_with(), which lays the token out
 * in one buffer, encrypts in place behind the header, signs header and ciphertext, then encodes
 * the whole. decrypt() goes the other way and checks the signature before it runs the cipher. Keys
 * are read by the strict decode_base64url(), tokens by the lenient decode_token_text(). The only
 * state shared between instances is the pair of fetched algorithms.
 */
#include "core/fernet.h"

#include "core/errors.h"

#include <QDateTime>
#include <QtEndian>

#include <openssl/core_names.h>
#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/params.h>
#include <openssl/rand.h>

#include <climits>
#include <cstring>
#include <memory>

static constexpr unsigned char token_version = 0x80;
// 25 bytes: the version at 0, the time at 1 to 8, the IV at 9 to 24. The literal offsets 1 and 9
// further down rely on this layout.
static constexpr qsizetype header_size = 1 + 8 + Fernet::iv_size;
static constexpr qsizetype mac_size = 32;
static constexpr qsizetype block_size = 16;

struct MacFree {
    void operator()(EVP_MAC* mac) const { EVP_MAC_free(mac); }
    void operator()(EVP_MAC_CTX* ctx) const { EVP_MAC_CTX_free(ctx); }
};
struct CipherFree {
    void operator()(EVP_CIPHER* cipher) const { EVP_CIPHER_free(cipher); }
    void operator()(EVP_CIPHER_CTX* ctx) const { EVP_CIPHER_CTX_free(ctx); }
};

// Fetched once: OpenSSL 3 looks algorithms up by name in its providers, which costs more than
// encrypting a short secret. Fetched algorithms are immutable and safe to share between threads.
struct Algorithms {
    std::unique_ptr<EVP_MAC, MacFree> hmac{EVP_MAC_fetch(nullptr, "HMAC", nullptr)};
    std::unique_ptr<EVP_CIPHER, CipherFree> aes{EVP_CIPHER_fetch(nullptr, "AES-128-CBC", nullptr)};
};

static const Algorithms& algorithms()
{
    // Initialised on first use, by one thread even if several arrive together. A failed fetch
    // leaves a null pointer for the life of the process, so users of either algorithm check for
    // it.
    static const Algorithms fetched;
    return fetched;
}

static bool hmac_sha256(const std::array<unsigned char, 16>& key, const unsigned char* data,
                        size_t size, unsigned char* out)
{
    EVP_MAC* mac = algorithms().hmac.get();
    if (!mac)
        return false;
    std::unique_ptr<EVP_MAC_CTX, MacFree> ctx(EVP_MAC_CTX_new(mac));
    // A writable array because the OSSL_PARAM constructor takes a plain char*. The params only
    // point to it, so it must live until EVP_MAC_init() has run; the length 0 makes OpenSSL
    // measure the string.
    char digest[] = "SHA256";
    const OSSL_PARAM params[] = {
        OSSL_PARAM_construct_utf8_string(OSSL_MAC_PARAM_DIGEST, digest, 0),
        OSSL_PARAM_construct_end(),
    };
    size_t written = 0;
    return ctx && EVP_MAC_init(ctx.get(), key.data(), key.size(), params) == 1
        && EVP_MAC_update(ctx.get(), data, size) == 1
        && EVP_MAC_final(ctx.get(), out, &written, mac_size) == 1 && written == size_t(mac_size);
}

// AES-128-CBC with PKCS#7 padding over `size` bytes into `out`, which must have room for
// size + 16 bytes. Returns the number of bytes written, or -1 (this includes bad padding).
static qsizetype aes_cbc(bool encrypting, const std::array<unsigned char, 16>& key,
                         const unsigned char* iv, const unsigned char* in, qsizetype size,
                         unsigned char* out)
{
    const EVP_CIPHER* aes = algorithms().aes.get();
    // OpenSSL counts in int, and padding can add a whole block to the output, so the limit lies
    // one block below INT_MAX.
    if (!aes || size > INT_MAX - block_size)
        return -1;
    std::unique_ptr<EVP_CIPHER_CTX, CipherFree> ctx(EVP_CIPHER_CTX_new());
    int updated = 0;
    int finished = 0;
    // Update holds back what it cannot finish yet and Final writes it right behind: 20 bytes
    // encrypt to 16 from Update and 16 from Final. When decrypting, Final checks and removes the
    // padding, and fails if that is malformed.
    if (!ctx || EVP_CipherInit_ex2(ctx.get(), aes, key.data(), iv, encrypting ? 1 : 0, nullptr) != 1
        || EVP_CipherUpdate(ctx.get(), out, &updated, in, int(size)) != 1
        || EVP_CipherFinal_ex(ctx.get(), out + updated, &finished) != 1)
        return -1;
    return qsizetype(updated) + finished;
}

Fernet::Fernet(const std::array<unsigned char, raw_key_size>& raw_key)
{
    std::memcpy(signing_key_.data(), raw_key.data(), 16);
    std::memcpy(encryption_key_.data(), raw_key.data() + 16, 16);
}

Fernet::~Fernet()
{
    // A plain memset() on an object about to die may be optimised away; OPENSSL_cleanse() is not.
    // Each copy of a Fernet wipes its own keys.
    OPENSSL_cleanse(signing_key_.data(), signing_key_.size());
    OPENSSL_cleanse(encryption_key_.data(), encryption_key_.size());
}

std::optional<Fernet> Fernet::from_key(QByteArrayView base64url_key)
{
    const std::optional<QByteArray> raw = decode_base64url(base64url_key);
    // The decoder accepts other lengths too, so the size is checked before the memcpy below. A
    // proper key has 44 characters, one of them '=': 44 / 4 * 3 - 1 = 32 bytes.
    if (!raw || raw->size() != raw_key_size)
        return std::nullopt;
    std::array<unsigned char, raw_key_size> bytes;
    std::memcpy(bytes.data(), raw->constData(), bytes.size());
    Fernet fernet(bytes);
    OPENSSL_cleanse(bytes.data(), bytes.size());
    return fernet;
}

QByteArray Fernet::encrypt(const QByteArray& plain) const
{
    QByteArray iv(iv_size, Qt::Uninitialized);
    if (RAND_bytes(reinterpret_cast<unsigned char*>(iv.data()), int(iv_size)) != 1)
        throw VelmoraError(QStringLiteral("Cannot encrypt: the system gave no random bytes for the IV."));
    return encrypt_with(plain, quint64(QDateTime::currentSecsSinceEpoch()), iv);
}

QByteArray Fernet::encrypt_with(const QByteArray& plain, quint64 time, const QByteArray& iv) const
{
    if (iv.size() != iv_size)
        throw VelmoraError(QStringLiteral("Cannot encrypt: the IV must be 16 bytes, not %1.").arg(iv.size()));
    // PKCS#7 adds 1 to 16 bytes, a full block when the text already ends on a boundary: 0 bytes
    // become 16, 15 become 16, 16 become 32.
    const qsizetype cipher_size = (plain.size() / block_size + 1) * block_size;
    QByteArray token(header_size + cipher_size + mac_size, Qt::Uninitialized);
    auto* bytes = reinterpret_cast<unsigned char*>(token.data());
    bytes[0] = token_version;
    qToBigEndian(time, bytes + 1);
    std::memcpy(bytes + 9, iv.constData(), iv_size);
    const qsizetype written = aes_cbc(true, encryption_key_, bytes + 9,
                                      reinterpret_cast<const unsigned char*>(plain.constData()),
                                      plain.size(), bytes + header_size);
    // The MAC covers the ciphertext, so it can only be computed once aes_cbc() has filled it in;
    // the && keeps that order.
    if (written != cipher_size
        || !hmac_sha256(signing_key_, bytes, size_t(header_size + cipher_size), bytes + header_size + cipher_size))
        throw VelmoraError(QStringLiteral("Cannot encrypt: OpenSSL failed to run AES-128-CBC or HMAC-SHA256."));
    return token.toBase64(QByteArray::Base64UrlEncoding);
}

std::optional<QByteArray> Fernet::decrypt(QByteArrayView token) const
{
    try {
        const std::optional<QByteArray> data = decode_token_text(token);
        if (!data)
            return std::nullopt;
        const qsizetype size = data->size();
        const qsizetype cipher_size = size - header_size - mac_size;
        const auto* bytes = reinterpret_cast<const unsigned char*>(data->constData());
        // Short input makes cipher_size negative (empty text gives 0 - 25 - 32 = -57) and ends the
        // test before bytes[0] is read. The smallest token that passes has 25 + 16 + 32 = 73
        // bytes.
        if (cipher_size < block_size || cipher_size % block_size != 0 || bytes[0] != token_version)
            return std::nullopt;

        unsigned char mac[mac_size];
        // CRYPTO_memcmp() takes the same time wherever the bytes differ. Checking before
        // decryption also means that forged data never reaches the padding check.
        if (!hmac_sha256(signing_key_, bytes, size_t(size - mac_size), mac)
            || CRYPTO_memcmp(mac, bytes + size - mac_size, mac_size) != 0)
            return std::nullopt;

        // One block more than the ciphertext, the room aes_cbc() asks for; the real length is
        // known only afterwards. An empty plaintext comes back as an empty array, not as nullopt.
        QByteArray plain(cipher_size + block_size, Qt::Uninitialized);
        const qsizetype written = aes_cbc(false, encryption_key_, bytes + 9, bytes + header_size,
                                          cipher_size, reinterpret_cast<unsigned char*>(plain.data()));
        if (written < 0)
            return std::nullopt;
        plain.truncate(written);
        return plain;
    } catch (...) {
        // Only allocation can throw here (a token of gigabytes); that is not a token either.
        return std::nullopt;
    }
}

static constexpr std::array<signed char, 256> base64url_values()
{
    std::array<signed char, 256> values{};
    // -1 marks bytes outside the alphabet. '=' is among them, so the strict decoder refuses it
    // anywhere but in the padding it has already cut off.
    values.fill(-1);
    constexpr char alphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_";
    for (int i = 0; i < 64; ++i)
        values[static_cast<unsigned char>(alphabet[i])] = static_cast<signed char>(i);
    return values;
}

std::optional<QByteArray> Fernet::decode_base64url(QByteArrayView text)
{
    static constexpr std::array<signed char, 256> values = base64url_values();
    const qsizetype length = text.size();
    if (length % 4 != 0)
        return std::nullopt;
    qsizetype padding = 0;
    // A non-empty text has at least four characters here, so length - 2 is a valid index.
    if (length > 0 && text[length - 1] == '=')
        padding = text[length - 2] == '=' ? 2 : 1;

    QByteArray out(length / 4 * 3 - padding, Qt::Uninitialized);
    auto* write = reinterpret_cast<unsigned char*>(out.data());
    quint32 pending = 0;
    int pending_bits = 0;
    for (qsizetype i = 0; i < length - padding; ++i) {
        const signed char value = values[static_cast<unsigned char>(text[i])];
        if (value < 0)
            return std::nullopt;
        // At most 6 bits wait from before, so 14 bits are ample; older ones are cut off by the
        // cast to a byte. "YQ==" gives 24, then 24 * 64 + 16 = 1552 with 12 bits pending; shifted
        // right by 4 that is 97, the letter a.
        pending = ((pending << 6) | quint32(value)) & 0x3fff;
        pending_bits += 6;
        if (pending_bits >= 8) {
            pending_bits -= 8;
            *write++ = static_cast<unsigned char>(pending >> pending_bits);
        }
    }
    return out;
}

static constexpr std::array<signed char, 256> python_base64_values()
{
    std::array<signed char, 256> values = base64url_values();
    values[static_cast<unsigned char>('+')] = 62;
    values[static_cast<unsigned char>('/')] = 63;
    return values;
}

std::optional<QByteArray> Fernet::decode_token_text(QByteArrayView text)
{
    // Step for step binascii.a2b_base64(strict_mode=False) after urlsafe_b64decode() has
    // mapped '-' and '_' to '+' and '/'.
    static constexpr std::array<signed char, 256> values = python_base64_values();
    QByteArray out;
    out.reserve(text.size() / 4 * 3 + 3);
    int quad_pos = 0;
    unsigned char left = 0;
    int pads = 0;
    for (const char ch : text) {
        if (ch == '=') {
            // Counted only from the third character of a group on; enough of them end the text.
            if (quad_pos >= 2 && quad_pos + ++pads >= 4)
                return out;
            continue;
        }
        const signed char value = values[static_cast<unsigned char>(ch)];
        if (value < 0)
            continue;
        const auto v = static_cast<unsigned char>(value);
        // Only an alphabet character resets the count; a skipped byte such as a line break between
        // two '=' does not.
        pads = 0;
        switch (quad_pos) {
        case 0:
            left = v;
            break;
        case 1:
            // `left` carries the bits not yet written: 6 after the first character, 4 after the
            // second, 2 after the third. The masks keep each sum within 8 bits.
            out.append(char((left << 2) | (v >> 4)));
            left = v & 0x0f;
            break;
        case 2:
            out.append(char((left << 4) | (v >> 2)));
            left = v & 0x03;
            break;
        default:
            out.append(char((left << 6) | v));
            left = 0;
            break;
        }
        quad_pos = (quad_pos + 1) % 4;
    }
    // The text ended inside a group without enough '=': "YQ" and "YQ=" fail, though a byte is
    // already in `out`. Empty text passes as empty data.
    if (quad_pos != 0)
        return std::nullopt;
    return out;
}
