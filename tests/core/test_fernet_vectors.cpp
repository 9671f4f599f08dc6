/*
 * Feeds Fernet and SecureStorage with JSON fixtures and compares their results with the recorded
 * ones. The `_data` slots load a fixture and turn each entry into a row, and the slot of the same
 * name then runs once per row. Generating pins the time and IV so that tokens can be compared
 * exactly, while verifying and rejecting go through plain decrypt. The interop slot starts one
 * step earlier, at the identity text, and follows it through the derived key to the tokens. A last
 * table, written out in the code, sets what counts as a key.
 */
#include "core/fernet.h"
#include "core/secure_storage.h"
#include "tests/support/test_paths.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTest>

// The published Fernet acceptance vectors, and the vectors the server's Python made for our
// key derivation: matching them byte for byte is what lets both sides read each other's tokens.

static QJsonDocument load_vectors(const QString& name)
{
    QFile file(QDir(shared_fixtures_dir()).filePath(QStringLiteral("fernet/") + name));
    // Aborts the run, because a file that could not be read would parse to an empty document and
    // leave its test without rows.
    if (!file.open(QIODevice::ReadOnly))
        qFatal("cannot read %s", qPrintable(file.fileName()));
    return QJsonDocument::fromJson(file.readAll());
}

// Takes both spellings the fixtures use: a hex string ("0001" gives bytes 00 01) or an array of
// byte numbers ([0, 1] gives the same).
static QByteArray iv_of(const QJsonValue& value)
{
    if (value.isString())
        return QByteArray::fromHex(value.toString().toLatin1());
    QByteArray iv;
    // Numbers above 127 keep their bit pattern in the cast, so 200 becomes byte 0xC8 whether char
    // is signed or not.
    for (const QJsonValue byte : value.toArray())
        iv.append(char(byte.toInt()));
    return iv;
}

// A bad key ends the program here because QVERIFY returns without a value and so cannot be used in
// a function that returns a Fernet.
static Fernet fernet_for(const QString& secret)
{
    const std::optional<Fernet> fernet = Fernet::from_key(secret.toLatin1());
    if (!fernet)
        qFatal("bad key in vectors: %s", qPrintable(secret));
    return *fernet;
}

class TestFernetVectors : public QObject {
    Q_OBJECT
private slots:
    void generate_data()
    {
        QTest::addColumn<QString>("secret");
        QTest::addColumn<QString>("src");
        QTest::addColumn<qint64>("now");
        QTest::addColumn<QByteArray>("iv");
        QTest::addColumn<QByteArray>("token");
        for (const QJsonValue entry : load_vectors(QStringLiteral("generate.json")).array()) {
            const QJsonObject c = entry.toObject();
            // The UTC offset in the text is honoured, so "1970-01-01T01:00:00+01:00" would become
            // 0 seconds and the row does not depend on the machine's time zone.
            const QDateTime now = QDateTime::fromString(c[u"now"].toString(), Qt::ISODate);
            // An unreadable date stops here instead of showing up later as a token mismatch.
            QVERIFY(now.isValid());
            QTest::newRow(qPrintable(c[u"src"].toString()))
                << c[u"secret"].toString() << c[u"src"].toString() << now.toSecsSinceEpoch()
                << iv_of(c[u"iv"]) << c[u"token"].toString().toLatin1();
        }
    }
    void generate()
    {
        QFETCH(QString, secret);
        QFETCH(QString, src);
        QFETCH(qint64, now);
        QFETCH(QByteArray, iv);
        QFETCH(QByteArray, token);
        // With time and IV both given, encryption is deterministic; encrypt(), which picks them
        // itself, could not be compared with a fixed token.
        QCOMPARE(fernet_for(secret).encrypt_with(src.toUtf8(), quint64(now), iv), token);
    }

    void verify_data()
    {
        QTest::addColumn<QString>("secret");
        QTest::addColumn<QByteArray>("token");
        QTest::addColumn<QString>("src");
        for (const QJsonValue entry : load_vectors(QStringLiteral("verify.json")).array()) {
            const QJsonObject c = entry.toObject();
            QTest::newRow(qPrintable(c[u"src"].toString()))
                << c[u"secret"].toString() << c[u"token"].toString().toLatin1() << c[u"src"].toString();
        }
    }
    void verify()
    {
        QFETCH(QString, secret);
        QFETCH(QByteArray, token);
        QFETCH(QString, src);
        const std::optional<QByteArray> plain = fernet_for(secret).decrypt(token);
        // Must come before the dereference below, which is undefined on an empty optional.
        QVERIFY(plain);
        QCOMPARE(*plain, src.toUtf8());
    }

    // Tokens never expire here, so the two cases that are invalid only because of the clock
    // must decrypt (their plaintext is empty); every other case must not.
    void invalid_data()
    {
        QTest::addColumn<QString>("secret");
        QTest::addColumn<QByteArray>("token");
        QTest::addColumn<bool>("only_too_old_or_new");
        // Matched exactly against the fixture's descriptions: if one is reworded there, its row
        // moves to the group that must be rejected and fails.
        const QStringList time_only = {QStringLiteral("far-future TS (unacceptable clock skew)"),
                                       QStringLiteral("expired TTL")};
        int rows = 0;
        for (const QJsonValue entry : load_vectors(QStringLiteral("invalid.json")).array()) {
            const QJsonObject c = entry.toObject();
            const QString desc = c[u"desc"].toString();
            QTest::newRow(qPrintable(desc)) << c[u"secret"].toString()
                                            << c[u"token"].toString().toLatin1() << time_only.contains(desc);
            ++rows;
        }
        // A fixture that does not parse to an array gives no entries, and this turns that into a
        // failure.
        QVERIFY(rows > 0);
    }
    void invalid()
    {
        QFETCH(QString, secret);
        QFETCH(QByteArray, token);
        QFETCH(bool, only_too_old_or_new);
        const std::optional<QByteArray> plain = fernet_for(secret).decrypt(token);
        // An empty plaintext and a rejection are different results here: the first is an optional
        // holding zero bytes, the second holds nothing.
        if (only_too_old_or_new) {
            QVERIFY(plain);
            QCOMPARE(*plain, QByteArray());
        } else {
            QVERIFY(!plain);
        }
    }

    // One row per identity: each derivation costs a PBKDF2 run, so its tokens are checked in a loop.
    void interop_data()
    {
        QTest::addColumn<QString>("identity");
        QTest::addColumn<QJsonObject>("entry");
        const QJsonObject vectors = load_vectors(QStringLiteral("interop.json")).object();
        for (const QJsonValue entry : vectors[u"keys"].toArray()) {
            const QJsonObject e = entry.toObject();
            // The whole JSON entry travels as one column, since its token list varies in length.
            // The temporary UTF-8 bytes live until the end of this statement, and newRow copies
            // the name.
            QTest::newRow(e[u"identity"].toString().toUtf8().constData()) << e[u"identity"].toString() << e;
        }
    }
    void interop()
    {
        QFETCH(QString, identity);
        QFETCH(QJsonObject, entry);
        // Checked before the derivation, so that a difference in how the identity is encoded is
        // reported as such and not as a wrong key.
        QCOMPARE(QByteArray::fromHex(entry[u"identity_utf8_hex"].toString().toLatin1()), identity.toUtf8());

        const SecureStorage storage = SecureStorage::from_identity(QStringLiteral("config.db"), identity);
        QCOMPARE(storage.key(), entry[u"key"].toString());
        // The 44 characters of the key decode to 32 bytes: the first 16 sign, the last 16 encrypt.
        // Comparing the halves separately shows which one differs. toHex() writes lower case, so
        // the fixture must too.
        const QByteArray raw_key = *Fernet::decode_base64url(storage.key().toLatin1());
        QCOMPARE(raw_key.left(16).toHex(), entry[u"signing_key_hex"].toString().toLatin1());
        QCOMPARE(raw_key.mid(16).toHex(), entry[u"encryption_key_hex"].toString().toLatin1());

        const Fernet fernet = fernet_for(storage.key());
        const QJsonArray tokens = entry[u"tokens"].toArray();
        // With no tokens the loop below would pass without having checked anything.
        QVERIFY(!tokens.isEmpty());
        for (const QJsonValue value : tokens) {
            const QJsonObject t = value.toObject();
            const QString plaintext = t[u"plaintext"].toString();
            const QString token = t[u"token"].toString();
            // Both directions are tested: the recorded token must open here, and the same text,
            // time and IV must give back that very token.
            QCOMPARE(storage.decrypt(token), plaintext);
            QCOMPARE(fernet.encrypt_with(plaintext.toUtf8(), quint64(t[u"timestamp"].toInteger()),
                                         iv_of(t[u"iv_hex"])),
                     token.toLatin1());
        }
    }

    // The key's text is read strictly, unlike a token's, where SecureStorage also accepts the
    // standard alphabet.
    void key_must_be_32_bytes_of_url_safe_base64_data()
    {
        QTest::addColumn<QByteArray>("key");
        QTest::addColumn<bool>("accepted");
        QTest::newRow("published key") << QByteArray("cw_0x689RpI-jtRR7oE8h_eQsKImvJapLeSbXpwF4e4=") << true;
        QTest::newRow("standard alphabet") << QByteArray("cw/0x689RpI+jtRR7oE8h/eQsKImvJapLeSbXpwF4e4=") << false;
        QTest::newRow("padding dropped") << QByteArray("cw_0x689RpI-jtRR7oE8h_eQsKImvJapLeSbXpwF4e4") << false;
        // 31, 32 and 33 bytes all encode to 44 characters, with two, one and no '=' at the end.
        // The text's length therefore cannot tell them apart; the decoded length has to be
        // checked.
        QTest::newRow("31 bytes") << QByteArray(QByteArray(31, 'k').toBase64(QByteArray::Base64UrlEncoding)) << false;
        QTest::newRow("33 bytes") << QByteArray(QByteArray(33, 'k').toBase64(QByteArray::Base64UrlEncoding)) << false;
        QTest::newRow("empty") << QByteArray() << false;
    }
    void key_must_be_32_bytes_of_url_safe_base64()
    {
        QFETCH(QByteArray, key);
        QFETCH(bool, accepted);
        QCOMPARE(Fernet::from_key(key).has_value(), accepted);
    }
};

// Runs the slots under a QCoreApplication, with no display needed. The .moc include below brings
// in the meta-object code for the Q_OBJECT class defined in this .cpp.
QTEST_GUILESS_MAIN(TestFernetVectors)
#include "test_fernet_vectors.moc"
