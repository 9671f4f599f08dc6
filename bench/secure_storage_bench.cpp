// How much the launcher pays for stored secrets, next to the server's Python on the same data:
// key derivation (against a bare PBKDF2 call, to show SecureStorage adds nothing to it) and the
// rate of encrypting and decrypting 32-character API keys.

#include "core/secure_storage.h"

#include <QByteArray>
#include <QCoreApplication>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QRandomGenerator>
#include <QStringList>

#include <openssl/evp.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <vector>

using Clock = std::chrono::steady_clock;

static const char identity[] = "bench-host-bench_user-x86_64";
// Salt and iteration count are handed to the bare call and to Python, but not to
// SecureStorage::from_identity. They must therefore equal what SecureStorage uses itself, or the
// key comparison in main() ends the run.
static const char salt[] = "marlowes_tonal_brine_8462";
static constexpr int iterations = 100000;
static constexpr int derivations = 7;
// An odd count gives the median a true middle value: with 7 passes, index 3 after sorting.
static constexpr int passes = 7;
static constexpr int key_count = 2000;

// Takes a copy because sorting reorders it. The vector must not be empty; for an even count the
// upper of the two middle values is returned.
static double median(std::vector<double> values)
{
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

// A floating-point duration keeps fractions of a millisecond, which a whole-number one would cut
// off.
static double milliseconds_since(Clock::time_point start)
{
    return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

static QByteArray bare_pbkdf2()
{
    unsigned char raw[32];
    // sizeof counts the closing zero of each literal, so 1 is taken off; otherwise that byte would
    // enter the derivation and change the key.
    PKCS5_PBKDF2_HMAC(identity, int(sizeof identity - 1), reinterpret_cast<const unsigned char*>(salt),
                      int(sizeof salt - 1), iterations, EVP_sha256(), int(sizeof raw), raw);
    // The 32 raw bytes become 44 characters of URL-safe base64, padding included, the same form in
    // which main() gets the key from SecureStorage.
    return QByteArray(reinterpret_cast<const char*>(raw), sizeof raw).toBase64(QByteArray::Base64UrlEncoding);
}

// Operations per second over all items, the median of several passes.
template <typename Work>
static double rate(const QStringList& items, Work work)
{
    std::vector<double> rates;
    for (int pass = 0; pass < passes; ++pass) {
        // Each pass times the whole list, so the clock's own cost is spread over all items: 2000
        // items in 50 ms make 40,000 operations per second.
        const Clock::time_point start = Clock::now();
        for (const QString& item : items)
            work(item);
        rates.push_back(items.size() / (milliseconds_since(start) / 1000.0));
    }
    return median(rates);
}

// Sends one JSON request to the script's stdin and reads one JSON object from its stdout. An empty
// object stands for failure, including output that does not parse as an object.
static QJsonObject run_python(const QString& python, const QString& script, const QJsonObject& request)
{
    QProcess process;
    // Python's error output goes straight to the terminal, so a traceback is seen and cannot mix
    // with the JSON on stdout.
    process.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    process.start(python, {script});
    process.write(QJsonDocument(request).toJson(QJsonDocument::Compact));
    // Closing the channel gives the script its end of input; a script that reads stdin to the end
    // would otherwise wait forever.
    process.closeWriteChannel();
    // Ten minutes, because the script repeats the derivations and passes in this one call.
    if (!process.waitForFinished(600000) || process.exitCode() != 0) {
        std::fprintf(stderr, "%s %s failed\n", qPrintable(python), qPrintable(script));
        return {};
    }
    return QJsonDocument::fromJson(process.readAllStandardOutput()).object();
}

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    const QStringList arguments = app.arguments();
    // The first argument replaces the Python program and the second the script; the build supplies
    // both defaults as macros.
    const QString python = arguments.size() > 1 ? arguments[1] : QStringLiteral(VELMORA_BENCH_PYTHON);
    const QString script = arguments.size() > 2 ? arguments[2] : QStringLiteral(VELMORA_BENCH_SCRIPT);

    // Interleaved, so a busy moment on the machine hits both sides alike.
    std::vector<double> ours_ms;
    std::vector<double> bare_ms;
    QString key;
    QByteArray bare_key;
    for (int run = 0; run < derivations; ++run) {
        Clock::time_point start = Clock::now();
        // Construction and key() are timed together, so the derivation is counted whichever of the
        // two performs it.
        key = SecureStorage::from_identity(QStringLiteral("config.db"), QString::fromLatin1(identity)).key();
        ours_ms.push_back(milliseconds_since(start));
        start = Clock::now();
        bare_key = bare_pbkdf2();
        bare_ms.push_back(milliseconds_since(start));
    }
    // Equal keys show that both sides did the same derivation; without that the overhead ratio
    // below would mean nothing.
    if (key.toLatin1() != bare_key) {
        std::fprintf(stderr, "SecureStorage and bare PBKDF2 disagree on the key\n");
        return 1;
    }

    const SecureStorage storage = SecureStorage::from_identity(QStringLiteral("config.db"), QString::fromLatin1(identity));
    const QString alphabet = QStringLiteral("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789");
    // The fixed seed gives the same plaintexts on every run, so results of different runs can be
    // compared.
    QRandomGenerator random(8462);
    QStringList plaintexts;
    for (int i = 0; i < key_count; ++i) {
        QString text;
        for (int c = 0; c < 32; ++c)
            text += alphabet.at(random.bounded(int(alphabet.size())));
        plaintexts.append(text);
    }
    // Encrypted ahead of the timing, so the decrypt passes measure decryption alone. Python later
    // gets these same tokens.
    QStringList tokens;
    for (const QString& text : plaintexts)
        tokens.append(storage.encrypt(text));

    qsizetype sink = 0;  // keeps the optimiser from dropping the work
    const double encrypt_rate = rate(plaintexts, [&](const QString& text) { sink += storage.encrypt(text).size(); });
    const double decrypt_rate = rate(tokens, [&](const QString& token) { sink += storage.decrypt(token).size(); });
    // Every token is read back outside the timed passes, where the comparison cannot slow the
    // measured rate. A token and its plaintext share an index.
    for (qsizetype i = 0; i < tokens.size(); ++i) {
        if (storage.decrypt(tokens[i]) != plaintexts[i]) {
            std::fprintf(stderr, "token %d does not read back\n", int(i));
            return 1;
        }
    }

    // Python works on the same identity, plaintexts and tokens with the same repeat counts, so its
    // figures are medians of equal work if it follows the request.
    const QJsonObject theirs = run_python(python, script, {
        {QStringLiteral("identity"), QString::fromLatin1(identity)},
        {QStringLiteral("salt"), QString::fromLatin1(salt)},
        {QStringLiteral("iterations"), iterations},
        {QStringLiteral("plaintexts"), QJsonArray::fromStringList(plaintexts)},
        {QStringLiteral("tokens"), QJsonArray::fromStringList(tokens)},
        {QStringLiteral("passes"), passes},
        {QStringLiteral("derivations"), derivations},
    });
    if (theirs.isEmpty())
        return 1;
    // This ties the two implementations together: the same key, and tokens written here readable
    // there. A field missing from the answer reads as an empty string or false, and so fails too.
    if (theirs[u"key"].toString() != key || !theirs[u"readable"].toBool()) {
        std::fprintf(stderr, "Python derives another key or cannot read our tokens\n");
        return 1;
    }

    const double our_derive = median(ours_ms);
    const double bare_derive = median(bare_ms);
    const double python_derive = theirs[u"derive_ms"].toDouble();
    const double python_encrypt = theirs[u"encrypt_per_s"].toDouble();
    const double python_decrypt = theirs[u"decrypt_per_s"].toDouble();

    std::printf("%d keys of 32 characters, median of %d passes; %d derivations, %d iterations\n",
                key_count, passes, derivations, iterations);
    std::printf("Python %s, cryptography %s (%s)\n\n", qPrintable(theirs[u"python"].toString()),
                qPrintable(theirs[u"cryptography"].toString()), qPrintable(python));
    std::printf("%-22s %14s %14s %14s\n", "", "C++", "bare PBKDF2", "Python");
    std::printf("%-22s %14.2f %14.2f %14.2f\n", "key derivation (ms)", our_derive, bare_derive, python_derive);
    std::printf("%-22s %14.0f %14s %14.0f\n", "encrypt (ops/s)", encrypt_rate, "", python_encrypt);
    std::printf("%-22s %14.0f %14s %14.0f\n\n", "decrypt (ops/s)", decrypt_rate, "", python_decrypt);
    // Rates are better when higher: 90,000 against 30,000 prints 3.00x. The derivation lines below
    // compare times, where lower is better: 55 ms against 50 ms prints 1.100. The targets are only
    // printed and do not affect the exit code.
    std::printf("decrypt, C++ / Python:              %6.2fx  (target >= 3x)\n", decrypt_rate / python_decrypt);
    std::printf("encrypt, C++ / Python:              %6.2fx\n", encrypt_rate / python_encrypt);
    std::printf("derivation, SecureStorage / bare:   %6.3f   (target <= 1.10)\n", our_derive / bare_derive);
    std::printf("derivation, C++ / Python:           %6.3f\n", our_derive / python_derive);
    return sink > 0 ? 0 : 1;
}
