/*
 * Draws random bytes 64 at a time and maps the accepted ones to characters, refilling until the
 * text is long enough, because rejected bytes can leave a round short. A length of 0 draws
 * nothing.
 */
#include "core/random_key.h"

#include "core/errors.h"

#include <openssl/rand.h>

namespace {

constexpr char alphabet[] = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
constexpr int alphabet_size = 62;
// 248 = 4 * 62: bytes from 248 up would favour the first eight characters.
constexpr int accept_below = 256 - 256 % alphabet_size;

}  // namespace

QString random_alphanumeric(int length)
{
    QString out;
    out.reserve(length);
    unsigned char buffer[64];
    while (out.size() < length) {
        if (RAND_bytes(buffer, sizeof buffer) != 1)
            throw VelmoraError(QStringLiteral("the secure random source failed"));
        for (unsigned char b : buffer) {
            if (b >= accept_below)
                continue;
            // Byte 100 gives index 38, which is 'M'.
            out += QLatin1Char(alphabet[b % alphabet_size]);
            if (out.size() == length)
                break;
        }
    }
    return out;
}
