/*
 * Checks SecureStorage's promise that text comes back exactly as it went in, and that whatever
 * cannot be decrypted reads as an empty string. initTestCase derives two stores from different
 * identities, and the slots share them through const calls. Fixed tokens, altered bytes, random
 * input and hand-signed plaintexts are then pushed through decrypt. Since failure is an empty
 * string and not an error, the rejection tests start from non-empty secrets. The last two slots
 * use one store from several threads, the second while its key may still be in the making.
 */
#include "core/errors.h"
#include "core/fernet.h"
#include "core/secure_storage.h"

#include <QDateTime>
#include <QRandomGenerator>
#include <QRegularExpression>
#include <QTest>
#include <QtEndian>

#include <optional>
#include <thread>
#include <vector>

// Each derivation is a full PBKDF2 run, so the two stores are made once for the whole case.
// The "hello" token is from the server's vectors for host-alice-x86_64.
static const QString alice_hello = QStringLiteral(
    "gAAAAABlU_EAAAECAwQFBgcICQoLDA0OD-pPj-APbm2tBnGWWCNasygOsgtAN4So8I9H4m7Weuc0I5BnRv7EzCSkT2qm2eRQ6g==");

class TestSecureStorage : public QObject {
    Q_OBJECT

    std::optional<SecureStorage> alice_;
    // Optional, so that the costly derivations happen in initTestCase and not when the test object
    // is constructed.
    std::optional<SecureStorage> bob_;

    // Valid only after initTestCase, which Qt Test runs before the other slots; if it fails, they
    // are not run.
    const SecureStorage& alice() const { return *alice_; }

    // A token with arbitrary bytes inside, signed with alice's key.
    QString token_of_bytes(const QByteArray& plain) const
    {
        // Goes around SecureStorage::encrypt, which takes a QString and so cannot be handed broken
        // UTF-8. The signature is genuine, so a rejection must come from decoding the text.
        return QString::fromLatin1(Fernet::from_key(alice().key().toLatin1())->encrypt(plain));
    }

private slots:
    void initTestCase()
    {
        alice_.emplace(SecureStorage::from_identity(QStringLiteral("config.db"), QStringLiteral("host-alice-x86_64")));
        bob_.emplace(SecureStorage::from_identity(QStringLiteral("config.db"), QStringLiteral("host-bob-x86_64")));
        // Proves the derived key against a fixed token first; the round trips below would also
        // succeed with a wrong key.
        QCOMPARE(alice().decrypt(alice_hello), QStringLiteral("hello"));
    }

    // Empty text is stored as empty text, not as a token. QCOMPARE treats null and empty QStrings
    // as equal, so either may come back.
    void empty_stays_empty()
    {
        QCOMPARE(alice().encrypt(QString()), QString());
        QCOMPARE(alice().encrypt(u""_qs), QString());
        QCOMPARE(alice().decrypt(QString()), QString());
        QCOMPARE(alice().decrypt(u""_qs), QString());
    }

    void round_trip_data()
    {
        QTest::addColumn<QString>("text");
        QTest::newRow("api key") << u"sk-proj-A1b2C3d4E5f6G7h8I9j0K1l2M3n4"_qs;
        QTest::newRow("accented") << u"clé secrète"_qs;
        QTest::newRow("emoji") << u"\U0001F3B5 token \U0001F511"_qs;
        QTest::newRow("cjk") << u"音楽の鍵"_qs;
        // Python keeps a leading U+FEFF when decoding UTF-8; a decoder that eats it as a BOM
        // would hand back a different secret.
        QTest::newRow("leading byte-order mark") << u"\uFEFFhf_token"_qs;
        // The length is given because fromUtf16 would otherwise stop at the NUL and leave just
        // "a".
        QTest::newRow("embedded NUL") << QString::fromUtf16(u"a\0b", 3);
        QTest::newRow("single space") << u" "_qs;
        QTest::newRow("4 KiB") << QString(4096, u'x');
    }
    void round_trip()
    {
        QFETCH(QString, text);
        const QString token = alice().encrypt(text);
        // The version byte 0x80 and the leading zero bits of the 64-bit timestamp fill the first
        // six characters: 'g' stands for 100000, each 'A' for 000000.
        QVERIFY(token.startsWith(u"gAAAAA"));
        QCOMPARE(alice().decrypt(token), text);
        // Bob's key differs, so the signature does not match and the text reads as empty.
        QCOMPARE(bob_->decrypt(token), QString());
    }

    // 57 bytes of frame plus the padded ciphertext, in base64: the sizes the settings columns
    // and the server's own tokens have.
    void token_length_data()
    {
        // Padding adds 1 to 16 bytes, so a full block grows by another one. 15 bytes pad to 16,
        // and 57 + 16 = 73 bytes make 25 groups of four, 100 characters. 16 bytes pad to 32, and
        // 89 bytes make 120. 48 bytes pad to 64, and 121 bytes make 164.
        QTest::addColumn<int>("plain_bytes");
        QTest::addColumn<int>("token_length");
        QTest::newRow("1") << 1 << 100;
        QTest::newRow("15") << 15 << 100;
        QTest::newRow("16") << 16 << 120;
        QTest::newRow("31") << 31 << 120;
        QTest::newRow("32") << 32 << 140;
        QTest::newRow("47") << 47 << 140;
        QTest::newRow("48") << 48 << 164;
        QTest::newRow("63") << 63 << 164;
    }
    void token_length()
    {
        QFETCH(int, plain_bytes);
        QFETCH(int, token_length);
        const QString token = alice().encrypt(QString(plain_bytes, u'k'));
        QCOMPARE(token.size(), token_length);
        static const QRegularExpression url_safe(QStringLiteral("^gAAAAA[A-Za-z0-9_-]+=*$"));
        QVERIFY2(url_safe.match(token).hasMatch(), qPrintable(token));
    }

    void each_token_is_fresh_and_dated_now()
    {
        const QString key = u"A1b2C3d4E5f6G7h8I9j0K1l2M3n4O5p6"_qs;
        // The clock is read on both sides of the encryption, so a second that ticks over in
        // between does not fail the test.
        const qint64 before = QDateTime::currentSecsSinceEpoch();
        const QString first = alice().encrypt(key);
        const QString second = alice().encrypt(key);
        const qint64 after = QDateTime::currentSecsSinceEpoch();
        // Both tokens usually fall in the same second, so the difference has to come from the IV.
        QVERIFY(first != second);
        QCOMPARE(alice().decrypt(first), key);
        QCOMPARE(alice().decrypt(second), key);

        const QByteArray a = *Fernet::decode_base64url(first.toLatin1());
        const QByteArray b = *Fernet::decode_base64url(second.toLatin1());
        // Layout of the decoded token: byte 0 is the version, bytes 1 to 8 the big-endian time in
        // seconds, bytes 9 to 24 the IV.
        QVERIFY(a.mid(9, 16) != b.mid(9, 16));  // the IV
        const qint64 stamped = qint64(qFromBigEndian<quint64>(a.constData() + 1));
        QVERIFY2(stamped >= before && stamped <= after, qPrintable(QString::number(stamped)));
    }

    // The server's Python reads a token's text leniently (see the interop test); these forms,
    // which it reads, must read here as well.
    void what_the_server_reads_reads_here_data()
    {
        QTest::addColumn<QString>("input");
        const QString token = alice_hello;
        QString standard_alphabet = token;
        // The alphabets differ only in the characters for 62 and 63, so the decoded bytes stay the
        // same.
        standard_alphabet.replace(u'-', u'+').replace(u'_', u'/');
        QTest::newRow("standard base64 alphabet") << standard_alphabet;
        QTest::newRow("padding doubled") << token + u"=="_qs;
        QTest::newRow("trailing newline") << token + u"\n"_qs;
        // The first copy ends in "==", and what follows that padding must be ignored.
        QTest::newRow("token twice") << token + token;
    }
    void what_the_server_reads_reads_here()
    {
        QFETCH(QString, input);
        QCOMPARE(alice().decrypt(input), u"hello"_qs);
    }

    void what_is_no_token_reads_as_empty_data()
    {
        QTest::addColumn<QString>("input");
        const QString token = alice_hello;
        QTest::newRow("api key stored before encryption") << u"sk-proj-A1b2C3d4E5f6G7h8I9j0K1l2M3n4"_qs;
        QTest::newRow("hugging face token") << u"hf_AbCdEfGhIjKlMnOpQrStUvWxYz012345"_qs;
        QTest::newRow("plain base64 of the secret") << u"aGVsbG8="_qs;
        QTest::newRow("non-ASCII") << u"gAAAAAé"_qs;
        // A trailing newline is tolerated, but a non-ASCII character makes the whole text
        // unreadable, even after a complete token.
        QTest::newRow("token with non-ASCII appended") << token + u"é"_qs;
        // Removes exactly the two '=' at the end; the token's bytes are all there, yet the
        // incomplete last group must be refused.
        QTest::newRow("padding dropped") << token.chopped(2);
        // One character is added and one '=' removed, so the length stays at 100, a multiple of
        // four, and a length check alone would not notice.
        QTest::newRow("leading space") << u" "_qs + token.chopped(1);
        // Drops the whole last group, so the base64 is still well formed; its 72 bytes are one
        // short of the token's 73.
        QTest::newRow("last four characters cut") << token.chopped(4);
        // Keeps version, time and IV (25 bytes) and puts 32 zero bytes where the signature goes.
        // These 57 bytes are a complete frame around no ciphertext at all, the shortest length a
        // decoder has to handle without reading past the end.
        QTest::newRow("frame without ciphertext")
            << QString::fromLatin1(QByteArray::fromBase64(token.toLatin1(), QByteArray::Base64UrlEncoding)
                                       .left(25)
                                       .append(QByteArray(32, '\0'))
                                       .toBase64(QByteArray::Base64UrlEncoding));
    }
    void what_is_no_token_reads_as_empty()
    {
        QFETCH(QString, input);
        QCOMPARE(alice().decrypt(input), QString());
    }

    void any_altered_byte_is_rejected()
    {
        const QByteArray token = alice().encrypt(u"A1b2C3d4E5f6G7h8I9j0K1l2M3n4O5p6"_qs).toLatin1();
        const QByteArray bytes = *Fernet::decode_base64url(token);
        // 32 characters pad to 48 bytes, plus 57 of frame. 105 is divisible by 3, so the base64
        // has no padding and each character counts.
        QCOMPARE(bytes.size(), 105);
        for (qsizetype i = 0; i < bytes.size(); ++i) {
            // Lowest bit, highest bit and all bits: XOR with a non-zero value changes the byte
            // every time. Over 105 positions that makes 315 altered tokens, covering version,
            // time, IV, ciphertext and signature.
            for (const char flip : {char(0x01), char(0x80), char(0xff)}) {
                QByteArray altered = bytes;
                altered[i] = char(altered[i] ^ flip);
                const QString text = QString::fromLatin1(altered.toBase64(QByteArray::Base64UrlEncoding));
                if (!alice().decrypt(text).isEmpty())
                    QFAIL(qPrintable(QStringLiteral("byte %1 ^ %2 accepted").arg(i).arg(int(uchar(flip)))));
            }
        }
    }

    // Python's strict UTF-8 decoding rejects all of these, so the server would read "".
    void plaintext_that_is_not_utf8_reads_as_empty_data()
    {
        QTest::addColumn<QByteArray>("plain");
        QTest::newRow("0xff") << QByteArray("key\xff");
        QTest::newRow("lone continuation byte") << QByteArray("\x80key");
        // The first two bytes of a three-byte character.
        QTest::newRow("truncated sequence") << QByteArray("key\xe2\x82");
        // Two bytes that would decode to 0x2F, which has to be written as one byte.
        QTest::newRow("overlong slash") << QByteArray("\xc0\xaf");
        // Would decode to U+D800, half of a surrogate pair.
        QTest::newRow("encoded surrogate") << QByteArray("\xed\xa0\x80");
        // Would decode to U+110000, one past the last code point.
        QTest::newRow("beyond U+10FFFF") << QByteArray("\xf4\x90\x80\x80");
    }
    void plaintext_that_is_not_utf8_reads_as_empty()
    {
        QFETCH(QByteArray, plain);
        QCOMPARE(alice().decrypt(token_of_bytes(plain)), QString());
        // Valid UTF-8 through the same helper must read normally, which shows that the empty
        // results come from the bytes and not from the helper.
        QCOMPARE(alice().decrypt(token_of_bytes("ok \xf0\x9f\x8e\xb5")), u"ok \U0001F3B5"_qs);
    }

    // Mangled, truncated and random inputs must come back empty, never crash or throw.
    void random_inputs_read_as_empty()
    {
        // A fixed seed repeats the same draws in each run; only the base token changes, with its
        // time and IV.
        QRandomGenerator random(20240611);
        const QString base = alice().encrypt(u"A1b2C3d4E5f6G7h8I9j0K1l2M3n4O5p6"_qs);  // no padding
        const QString alphabet = u"ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_="_qs;
        const Fernet fernet = *Fernet::from_key(alice().key().toLatin1());
        for (int round = 0; round < 3000; ++round) {
            QString input;
            switch (round % 5) {
            case 0:
                // bounded() excludes its upper limit, so the full token is never drawn, though the
                // empty string can be.
                input = base.left(random.bounded(int(base.size())));
                break;
            case 1: {
                QByteArray bytes(random.bounded(300), Qt::Uninitialized);
                for (char& c : bytes)
                    c = char(random.bounded(256));
                input = QString::fromLatin1(bytes);
                // The raw bytes also go straight to Fernet, without the detour through QString.
                QVERIFY(!fernet.decrypt(bytes));
                break;
            }
            case 2:
                // 4 to 236 characters in whole groups of four are well-formed base64, so these
                // inputs get past the text decoding and must fail on the token itself.
                for (int n = 4 * random.bounded(1, 60); n > 0; --n)
                    input += alphabet.at(random.bounded(int(alphabet.size()) - 1));  // no '='
                break;
            case 3:
                // Every character of a padding-free token carries six bits of the token.
                input = base;
                input[random.bounded(int(input.size()))] = alphabet.at(random.bounded(int(alphabet.size())));
                // Drawing the character already there leaves a valid token, which would rightly
                // decrypt. This continue belongs to the for loop and skips the check below.
                if (input == base)
                    continue;
                break;
            case 4:
                // Any UTF-16 unit except NUL, unpaired surrogates included.
                for (int n = random.bounded(1, 200); n > 0; --n)
                    input += QChar(char16_t(random.bounded(1, 0x10000)));
                break;
            }
            if (!alice().decrypt(input).isEmpty())
                QFAIL(qPrintable(u"accepted: "_qs + input));
        }
        // The base token has no '=' to end it, so the million characters added count as part of
        // the token and break it, unlike the doubled token above.
        QCOMPARE(alice().decrypt(base + QString(1 << 20, u'A')), QString());
        QCOMPARE(alice().decrypt(QString(1 << 22, u'g')), QString());
        // The same store must still work after all the rejected input.
        QCOMPARE(alice().decrypt(base), u"A1b2C3d4E5f6G7h8I9j0K1l2M3n4O5p6"_qs);
    }

    // The launcher reads and writes settings from worker threads through one store.
    void one_store_serves_threads_at_once()
    {
        std::vector<std::thread> threads;
        std::vector<int> failures(4, 0);  // one slot per thread: no sharing
        for (int t = 0; t < 4; ++t) {
            // t is captured by value because the loop changes it; failures can be captured by
            // reference because the threads are joined before it goes away.
            threads.emplace_back([this, t, &failures] {
                for (int i = 0; i < 300; ++i) {
                    const QString text = QStringLiteral("thread %1 secret %2 é").arg(t).arg(i);
                    // A failing QCOMPARE would only return from the lambda, so the workers count
                    // and the main thread compares after the joins.
                    if (alice().decrypt(alice().encrypt(text)) != text || alice().decrypt(alice_hello) != u"hello")
                        ++failures[t];
                }
            });
        }
        for (std::thread& thread : threads)
            thread.join();
        for (int t = 0; t < 4; ++t)
            QCOMPARE(failures[t], 0);
    }

    // The launcher derives its key while it builds its window: every first use, from whichever
    // thread, waits for that key and gets the very same one.
    void a_key_derived_on_its_own_thread_is_the_same()
    {
        // The constructor receives a derivation that is still running, so the readers below may
        // arrive before the key does.
        const SecureStorage late(u"config.db"_qs, StorageKeyDerivation::start_from_identity(u"host-alice-x86_64"_qs));
        std::vector<std::thread> threads;
        std::vector<QString> read(4);
        for (int t = 0; t < 4; ++t)
            threads.emplace_back([&late, &read, t] { read[t] = late.decrypt(alice_hello); });
        for (std::thread& thread : threads)
            thread.join();
        for (const QString& text : read)
            QCOMPARE(text, u"hello"_qs);
        late.wait_for_key();
        // The store built from a started derivation must hold the same key as the one built
        // directly from the identity.
        QCOMPARE(late.key(), alice().key());
        QCOMPARE(alice().decrypt(late.encrypt(u"written before the key was known"_qs)),
                 u"written before the key was known"_qs);
    }
};

QTEST_GUILESS_MAIN(TestSecureStorage)
#include "test_secure_storage.moc"
