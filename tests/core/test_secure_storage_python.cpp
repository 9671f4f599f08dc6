/*
 * Gives the same keys, texts and tokens to the C++ storage code and to a Python process, and
 * requires the same result from both. A test builds jobs with job(), run_peer sends them as one
 * JSON array over standard input, and strings_of unpacks the lists in the answers, which come back
 * in job order. In those lists an empty string stands for a refused token. The variant tests start
 * from tokens with a fixed time and initialisation vector, and the random tests use fixed seeds,
 * so a failing case comes back on the next run.
 */
#include "core/fernet.h"
#include "core/machine_identity.h"
#include "core/secure_storage.h"
#include "tests/support/test_paths.h"

#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QRegularExpression>
#include <QRandomGenerator>
#include <QTest>

// The launcher and the server share config.db: what one side encrypts, the other must read.
// The other side here is the server's own Python module, run in a real interpreter.

// Runs tests/core/secure_storage_peer.py on the jobs; an empty array (and a warning) on failure.
static QJsonArray run_peer(const QJsonArray& jobs,
                           const QProcessEnvironment& environment = QProcessEnvironment::systemEnvironment())
{
    QProcess python;
    python.setProcessEnvironment(environment);
    python.start(python_program(), {QDir(source_dir()).filePath(u"tests/core/secure_storage_peer.py"_qs)});
    python.write(QJsonDocument(jobs).toJson(QJsonDocument::Compact));
    // Closing the channel marks the end of the input. A peer that reads to the end would otherwise
    // wait until the timeout.
    python.closeWriteChannel();
    // The wait fails on a timeout and also when the interpreter cannot be started. The exit status
    // is tested before the exit code because the code means nothing after a crash.
    if (!python.waitForFinished(60000) || python.exitStatus() != QProcess::NormalExit || python.exitCode() != 0) {
        qWarning("python peer failed (%s): %s", qPrintable(python.errorString()),
                 python.readAllStandardError().constData());
        return {};
    }
    const QJsonArray answers = QJsonDocument::fromJson(python.readAllStandardOutput()).array();
    // A short or unreadable answer is turned into an empty array, so a caller that has checked for
    // emptiness can index the answers by job number.
    if (answers.size() != jobs.size())
        qWarning("python peer answered %d of %d jobs", int(answers.size()), int(jobs.size()));
    return answers.size() == jobs.size() ? answers : QJsonArray();
}

// The identity is a JSON value rather than a string so that same_key_on_this_machine can pass null
// and have the peer find the identity itself.
static QJsonObject job(const QJsonValue& identity, const QStringList& encrypt, const QStringList& decrypt)
{
    return {{u"identity"_qs, identity},
            {u"encrypt"_qs, QJsonArray::fromStringList(encrypt)},
            {u"decrypt"_qs, QJsonArray::fromStringList(decrypt)}};
}

static QStringList strings_of(const QJsonValue& value)
{
    // An item that is not a string, such as null, becomes an empty string instead of being
    // dropped, so positions still match the tokens sent. A missing list gives an empty one.
    QStringList strings;
    for (const QJsonValue item : value.toArray())
        strings.append(item.toString());
    return strings;
}


// The same text decoded by Python's base64.urlsafe_b64decode: hex, or null where it raises.
static QJsonArray python_urlsafe_b64decode(const QStringList& texts)
{
    // Latin-1 turns each character up to U+00FF into one byte, matching the toLatin1() on the C++
    // side. None becomes JSON null, which stays distinct from the empty hex string of a text that
    // decodes to nothing.
    static const char script[] =
        "import base64, binascii, json, sys\n"
        "def decode(text):\n"
        "    try:\n"
        "        return base64.urlsafe_b64decode(text.encode('latin-1')).hex()\n"
        "    except (binascii.Error, ValueError):\n"
        "        return None\n"
        "json.dump([decode(t) for t in json.load(sys.stdin)], sys.stdout)\n";
    QProcess python;
    python.start(python_program(), {u"-c"_qs, QString::fromLatin1(script)});
    python.write(QJsonDocument(QJsonArray::fromStringList(texts)).toJson(QJsonDocument::Compact));
    python.closeWriteChannel();
    if (!python.waitForFinished(60000) || python.exitCode() != 0) {
        qWarning("python failed: %s", python.readAllStandardError().constData());
        return {};
    }
    // Results keep the order of the texts. A failed run gives an empty array, which the caller
    // notices by its size.
    return QJsonDocument::fromJson(python.readAllStandardOutput()).array();
}

// Small random changes of a token, of the kinds a hand or a script makes: blanks and line
// breaks, stray or missing padding, the standard alphabet, junk, cut or added characters.
static QString mangled(const QString& token, QRandomGenerator& random)
{
    // Some pieces are skipped by a lenient decoder, some end the data early and some add data, so
    // both accepted and refused variants come out. The NUL is built from a QChar because a plain
    // literal would end at it.
    static const QStringList pieces = {u"="_qs, u"=="_qs, u" "_qs, u"\n"_qs, u"\r\n"_qs, u"\t"_qs,
                                       u"."_qs, u"+"_qs, u"/"_qs, u"-"_qs, u"_"_qs, u"A"_qs,
                                       u"%"_qs, QString(QChar(0)), u"x="_qs, u"==A"_qs};
    QString text = token;
    // One to three changes, which may pile up on the same spot.
    const int changes = 1 + random.bounded(3);
    for (int i = 0; i < changes; ++i) {
        // The upper bound is exclusive, so adding one makes the position after the last character
        // possible too.
        const int where = random.bounded(int(text.size()) + 1);
        switch (random.bounded(5)) {
        case 0:  // somewhere inside
            text.insert(where, pieces[random.bounded(int(pieces.size()))]);
            break;
        case 1:  // at an end
            if (random.bounded(2))
                text.append(pieces[random.bounded(int(pieces.size()))]);
            else
                text.prepend(pieces[random.bounded(int(pieces.size()))]);
            break;
        case 2:  // a character less
            // The position may lie just past the end, so it is pulled back to the last character.
            // An earlier change may have emptied a short text, hence the test.
            if (!text.isEmpty())
                text.remove(qMin(where, int(text.size()) - 1), 1);
            break;
        case 3:  // the padding off, or some of it
            // Each '=' goes with a chance of two in three, and the first one kept ends the loop. A
            // token ending in "==" can therefore lose none, one or both.
            while (text.endsWith(u'=') && random.bounded(3))
                text.chop(1);
            break;
        default:  // the standard alphabet
            text.replace(u'-', u'+').replace(u'_', u'/');
            break;
        }
    }
    return text;
}

// Tokens of three lengths, so that each ends with no '=', one or two.
static QStringList base_tokens(const Fernet& fernet)
{
    QStringList tokens;
    // A Fernet token holds 57 bytes besides the ciphertext, which is padded up to the next
    // multiple of 16. The 39-byte text gives 48 + 57 = 105 bytes, divisible by three, so 140
    // characters without '='. The 8-byte text gives 73 bytes and 100 characters ending in "==".
    // The 18-byte text gives 89 bytes and 120 characters ending in "=". token_variants picks
    // tokens by this order.
    for (const QByteArray& plain : {QByteArray("sk-no-padding-needed-here-32-47-bytes!!"),
                                   QByteArray("two pads"), QByteArray("one pad: sixteen..")}) {
        // With the time and the initialisation vector fixed, a given key yields the same tokens on
        // each run.
        tokens.append(QString::fromLatin1(
            fernet.encrypt_with(plain, 1700000000, QByteArray::fromHex("000102030405060708090a0b0c0d0e0f"))));
    }
    return tokens;
}

class TestSecureStoragePython : public QObject {
    Q_OBJECT
private slots:
    // The Python module against the recorded vectors, so a failure below points at the right side.
    void python_module_matches_recorded_vectors()
    {
        QFile file(QDir(shared_fixtures_dir()).filePath(u"fernet/interop.json"_qs));
        QVERIFY(file.open(QIODevice::ReadOnly));
        const QJsonArray keys = QJsonDocument::fromJson(file.readAll()).object()[u"keys"].toArray();
        QVERIFY(!keys.isEmpty());
        QJsonArray jobs;
        // One job per recorded key, with nothing to encrypt, so that answer i belongs to key i
        // below.
        for (const QJsonValue key : keys) {
            QStringList tokens;
            for (const QJsonValue token : key[u"tokens"].toArray())
                tokens.append(token[u"token"].toString());
            jobs.append(job(key[u"identity"], {}, tokens));
        }
        const QJsonArray answers = run_peer(jobs);
        QVERIFY(!answers.isEmpty());
        for (qsizetype i = 0; i < keys.size(); ++i) {
            QCOMPARE(answers[i][u"key"].toString(), keys[i][u"key"].toString());
            const QJsonArray tokens = keys[i][u"tokens"].toArray();
            const QStringList decrypted = strings_of(answers[i][u"decrypted"]);
            // The sizes are compared first because the loop below indexes both lists.
            QCOMPARE(decrypted.size(), tokens.size());
            for (qsizetype t = 0; t < tokens.size(); ++t)
                QCOMPARE(decrypted[t], tokens[t][u"plaintext"].toString());
        }
    }

    void tokens_cross_both_ways()
    {
        const QString identity = u"studio-zoë-arm64"_qs;
        const SecureStorage storage = SecureStorage::from_identity(u"config.db"_qs, identity);
        // The length 10 passed to fromUtf16 counts the NUL (3 + 1 + 6); without it the text would
        // stop at "nul". The empty text must stay last, since the check on ours.last() relies on
        // it.
        const QStringList texts = {
            u"sk-proj-A1b2C3d4E5f6G7h8I9j0K1l2M3n4"_qs,
            u"A1b2C3d4E5f6G7h8I9j0K1l2M3n4O5p6"_qs,
            u"clé secrète"_qs,
            u"\U0001F3B5\U0001F511"_qs,
            u"音楽の鍵"_qs,
            u"\uFEFFwith byte-order mark"_qs,
            QString::fromUtf16(u"nul\0inside", 10),
            QString(2000, u'z'),
            QString(),
        };
        QStringList ours;
        for (const QString& text : texts)
            ours.append(storage.encrypt(text));
        // An empty text is stored as an empty string, not as a token.
        QCOMPARE(ours.last(), QString());

        // What neither side may read: a secret stored before encryption, a token under another
        // key, a damaged token, non-ASCII, and valid tokens whose plaintext is not UTF-8.
        const Fernet fernet = *Fernet::from_key(storage.key().toLatin1());
        QString damaged = ours.first();
        // Character 20 lies within the initialisation vector, which the signature covers. The swap
        // picks a letter that differs from the present one, so the token is sure to change.
        damaged[20] = damaged[20] == u'A' ? u'B' : u'A';
        // The last three are signed with the right key, so only the check of the plaintext can
        // refuse them: an overlong form, an encoded surrogate and a stray 0xFF byte. The second
        // entry differs from the real identity in one letter, e for ë, which is enough for another
        // key.
        const QStringList rejected = {
            u"sk-proj-A1b2C3d4E5f6G7h8I9j0K1l2M3n4"_qs,
            SecureStorage::from_identity(u"config.db"_qs, u"studio-zoe-arm64"_qs).encrypt(u"other key"_qs),
            damaged,
            u"gAAAAAé"_qs,
            QString::fromLatin1(fernet.encrypt("\xc0\xaf")),
            QString::fromLatin1(fernet.encrypt("\xed\xa0\x80")),
            QString::fromLatin1(fernet.encrypt("key\xff")),
        };

        // Good and bad tokens go in one list, the good ones first, so the answers are split at
        // texts.size() below.
        const QJsonArray answers = run_peer({job(identity, texts, ours + rejected)});
        QVERIFY(!answers.isEmpty());
        QCOMPARE(answers[0][u"key"].toString(), storage.key());

        const QStringList python_decrypted = strings_of(answers[0][u"decrypted"]);
        QCOMPARE(python_decrypted.mid(0, texts.size()), texts);
        // Comparing whole lists also checks the count: one empty string for each rejected token,
        // none missing.
        QCOMPARE(python_decrypted.mid(texts.size()), QStringList(rejected.size(), QString()));

        const QStringList theirs = strings_of(answers[0][u"encrypted"]);
        QCOMPARE(theirs.size(), texts.size());
        for (qsizetype i = 0; i < texts.size(); ++i) {
            QCOMPARE(storage.decrypt(theirs[i]), texts[i]);
            // The tokens themselves differ, as each encryption draws its own initialisation
            // vector, but their length depends only on the text's length in UTF-8. The 36-byte
            // first text gives 140 characters on either side. A side that dropped the padding
            // would show here.
            QCOMPARE(theirs[i].size(), ours[i].size());
        }
        for (const QString& token : rejected)
            QCOMPARE(storage.decrypt(token), QString());
    }

    // The reading of a token's text, byte for byte against Python's own on random texts:
    // what it decodes, and where it fails.
    void token_text_reads_as_python_does()
    {
        // The fixed seed repeats the same texts on each run.
        QRandomGenerator random(18);
        // Holds both base64 alphabets, the padding sign and characters outside base64, so that
        // skipping, stopping and failing all occur.
        const QString alphabet = u"ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_+/= \n.%"_qs;
        // Picked by hand for the places where a '=' changes meaning and for groups cut short.
        // Random texts might miss some of them.
        QStringList texts = {QString(), u"="_qs, u"===="_qs, u"QQ"_qs, u"QQ="_qs, u"QQ=="_qs, u"QQ=x="_qs,
                             u"QUI="_qs, u"QUI"_qs, u"Q"_qs, u"QUJD=="_qs, u"Q=Q=="_qs, u"QQ\n=\n="_qs,
                             u"QUJDRA"_qs, u"QUJDR"_qs, u"QU=JD"_qs, u"QUJ=D"_qs};
        for (int i = 0; i < 600; ++i) {
            QString text;
            // Lengths run from 0 to 11, so texts end at different places within a group of four.
            const int size = random.bounded(12);
            for (int c = 0; c < size; ++c)
                text.append(alphabet[random.bounded(int(alphabet.size()))]);
            texts.append(text);
        }
        // All 617 texts go to one interpreter, since starting one for each would be slow.
        const QJsonArray python = python_urlsafe_b64decode(texts);
        QCOMPARE(python.size(), texts.size());
        for (qsizetype i = 0; i < texts.size(); ++i) {
            const std::optional<QByteArray> ours = Fernet::decode_token_text(texts[i].toLatin1());
            const QJsonValue theirs = python[i];
            // A JSON string means that Python decoded the text, null that it raised. Success must
            // agree first, then the bytes, so an empty result is not mistaken for an error.
            QVERIFY2(ours.has_value() == theirs.isString()
                         && (!ours || ours->toHex() == theirs.toString().toLatin1()),
                     qPrintable(u"'"_qs + texts[i] + u"': ours "_qs
                                + (ours ? QString::fromLatin1(ours->toHex()) : u"error"_qs)
                                + u", Python "_qs + (theirs.isString() ? theirs.toString() : u"error"_qs)));
        }
    }

    // Token variants that a user's script may leave in config.db: the launcher reads exactly
    // those the server reads, and refuses the others. Written tokens stay as they were.
    void token_variants_data()
    {
        QTest::addColumn<int>("base");       // 0: no '=', 1: "==", 2: "="
        // {T} the token, {D} without its padding, {D:n} its first n characters, {D:n:} the
        // rest, {D:-1} all but the last; {S} in the standard alphabet, {U} upper-cased, {W}
        // wrapped with a line break every 20 characters.
        QTest::addColumn<QString>("form");
        QTest::addColumn<bool>("accepted");
        // The parameter types fix what is streamed into the row. They must match the column types,
        // or Qt Test rejects the data.
        auto row = [](const char* name, int base, const QString& form, bool accepted) {
            QTest::newRow(name) << base << form << accepted;
        };
        row("as written, two pads", 1, u"{T}"_qs, true);
        row("as written, one pad", 2, u"{T}"_qs, true);
        row("as written, no pad", 0, u"{T}"_qs, true);
        row("line break after", 1, u"{T}\n"_qs, true);
        row("blank before", 2, u" {T}"_qs, true);
        row("tab before, CRLF after", 0, u"\t{T}\r\n"_qs, true);
        row("wrapped every 20 characters", 1, u"{W}"_qs, true);
        // Decoding ends once a group is completed by its padding. What follows the second '=' of
        // this token is ignored, whether another '=', text or a whole token.
        row("= beyond the padding", 1, u"{T}="_qs, true);
        row("== beyond one pad", 2, u"{T}=="_qs, true);
        // The 140 characters form 35 full groups, so the '=' stands at the start of a new one,
        // where it is skipped.
        row("= after no padding", 0, u"{T}="_qs, true);
        row("==== after no padding", 0, u"{T}===="_qs, true);
        row("text after the padding", 1, u"{T}junk"_qs, true);
        row("a token after the padding", 2, u"{T}{T}"_qs, true);
        // Without its padding the token has 98 characters, 24 groups and two left over, and an
        // unfinished group is an error.
        row("padding dropped, two", 1, u"{D}"_qs, false);
        row("padding dropped, one", 2, u"{D}"_qs, false);
        row("one of two pads", 1, u"{D}="_qs, false);
        // This decodes without error, but to 108 bytes instead of 105, so the ciphertext and the
        // signature are no longer where they should be.
        row("data after no padding", 0, u"{T}QUJD"_qs, false);
        row("one stray character", 0, u"{T}Q"_qs, false);
        row("dot inside", 0, u"{D:10}.{D:10:}"_qs, true);
        row("percent signs before", 1, u"%%%{T}"_qs, true);
        row("NUL inside", 0, QString(u"{D:30}"_qs) + QChar(0) + u"{D:30:}"_qs, true);
        // The next three rows move one '=' through a group. After 8 characters it starts a group
        // and is skipped. After 10 it is the first of two that would be needed, and the data that
        // follows cancels it. After 11 it completes the group, so decoding stops with 8 bytes, far
        // too few for a token.
        row("= at a group's start", 0, u"{D:8}={D:8:}"_qs, true);
        row("= at a group's third place", 0, u"{D:10}={D:10:}"_qs, true);
        row("= at a group's last place", 0, u"{D:11}={D:11:}"_qs, false);
        row("standard alphabet", 1, u"{S}"_qs, true);
        row("one character cut", 0, u"{D:-1}"_qs, false);
        row("non-ASCII blank before", 1, u"\u00A0{T}"_qs, false);
        row("blanks only", 1, u" \n "_qs, false);
        // The letters are still valid base64 but stand for other bytes. The leading g of the
        // version byte 0x80 becomes G, which makes that byte 0x18.
        row("upper-cased", 1, u"{U}"_qs, false);
    }
    void token_variants()
    {
        QFETCH(int, base);
        QFETCH(QString, form);
        QFETCH(bool, accepted);
        const QString identity = u"studio-variants-x86_64"_qs;
        const SecureStorage storage = SecureStorage::from_identity(u"config.db"_qs, identity);
        const Fernet fernet = *Fernet::from_key(storage.key().toLatin1());
        const QString token = base_tokens(fernet)[base];
        // The untouched token must decrypt to something, because an empty result means refusal and
        // would make accepted and refused rows look alike.
        const QString plain = storage.decrypt(token);
        QVERIFY(!plain.isEmpty());
        QString data = token;
        while (data.endsWith(u'='))
            data.chop(1);
        QString standard = token;
        standard.replace(u'-', u'+').replace(u'_', u'/');
        // Asked only for forms that use {S}: with neither character in the token, such a row would
        // test the unchanged token.
        if (form.contains(u"{S}"_qs))
            QVERIFY2(standard != token, "the token has neither '-' nor '_'");
        QString wrapped;
        // Each piece gets a line break, the last one too. The 100-character token becomes five
        // lines.
        for (qsizetype i = 0; i < token.size(); i += 20)
            wrapped += token.mid(i, 20) + u'\n';
        // Matches only the forms with a number. Plain {D} is left for the replacements further
        // down.
        static const QRegularExpression part(u"\\{D:(-?\\d+)(:?)\\}"_qs);
        QString variant;
        qsizetype at = 0;
        // Copies the text between matches as it stands and puts the cut data in place of each
        // match. The variable at marks how far the form has been used.
        for (auto it = part.globalMatch(form); it.hasNext();) {
            const QRegularExpressionMatch m = it.next();
            variant += form.mid(at, m.capturedStart() - at);
            const int n = m.captured(1).toInt();
            // With 140 characters of data, {D:-1} gives the first 139, {D:10} the first 10 and
            // {D:10:} the remaining 130.
            variant += n < 0 ? data.left(data.size() + n) : m.captured(2).isEmpty() ? data.left(n) : data.mid(n);
            at = m.capturedEnd();
        }
        variant += form.mid(at);
        // Tokens hold no braces, so text put in by one replacement cannot be taken for a
        // placeholder by the next.
        variant.replace(u"{T}"_qs, token).replace(u"{D}"_qs, data).replace(u"{S}"_qs, standard)
            .replace(u"{U}"_qs, token.toUpper()).replace(u"{W}"_qs, wrapped);

        const QString ours = storage.decrypt(variant);
        // Checked against the table first and against Python below, so a failure tells a wrong
        // expectation or C++ reading from a difference between the two sides.
        QCOMPARE(ours, accepted ? plain : QString());
        const QJsonArray answers = run_peer({job(identity, {}, {variant})});
        QVERIFY(!answers.isEmpty());
        QCOMPARE(strings_of(answers[0][u"decrypted"]), QStringList{ours});
    }

    // Random variants of the kinds above: each one is read alike by both sides, accepted by
    // both or refused by both.
    void random_token_variants_read_alike()
    {
        const QString identity = u"studio-variants-x86_64"_qs;
        const SecureStorage storage = SecureStorage::from_identity(u"config.db"_qs, identity);
        const QStringList bases = base_tokens(*Fernet::from_key(storage.key().toLatin1()));
        QRandomGenerator random(4);
        QStringList variants;
        // The three bases take turns, which gives 200 variants of each padding length.
        for (int i = 0; i < 600; ++i)
            variants.append(mangled(bases[i % bases.size()], random));
        QStringList ours;
        int accepted = 0;
        for (const QString& variant : variants) {
            ours.append(storage.decrypt(variant));
            // The base texts are not empty, so an empty result counts as a refusal.
            accepted += ours.last().isEmpty() ? 0 : 1;
        }
        const QJsonArray answers = run_peer({job(identity, {}, variants)});
        QVERIFY(!answers.isEmpty());
        const QStringList theirs = strings_of(answers[0][u"decrypted"]);
        QCOMPARE(theirs.size(), variants.size());
        // The failing variant is shown percent-encoded, since blanks, line breaks and NUL would
        // not be visible in the message.
        for (qsizetype i = 0; i < variants.size(); ++i)
            QVERIFY2(ours[i] == theirs[i], qPrintable(u"variant "_qs + QString::number(i) + u": "_qs
                                                      + QString::fromLatin1(variants[i].toUtf8().toPercentEncoding())));
        // Both kinds are well represented, or the comparison says little.
        QVERIFY2(accepted > 60 && accepted < 540, qPrintable(QString::number(accepted)));
    }

    // Both sides find the same identity on this machine, whichever way the login name is found.
    void same_key_on_this_machine_data()
    {
        // Names are removed first and assignments added afterwards, so a row can clear the login
        // variables and then set just the ones it needs.
        QTest::addColumn<QStringList>("unset");
        QTest::addColumn<QStringList>("set");
        const QStringList login = {u"LOGNAME"_qs, u"USER"_qs, u"LNAME"_qs, u"USERNAME"_qs};
        QTest::newRow("inherited environment") << QStringList() << QStringList();
        QTest::newRow("no login variables: user database") << login << QStringList();
        QTest::newRow("all empty: user database")
            << QStringList() << QStringList{u"LOGNAME="_qs, u"USER="_qs, u"LNAME="_qs, u"USERNAME="_qs};
        QTest::newRow("USERNAME only, non-ASCII") << login << QStringList{u"USERNAME=zoë"_qs};
        QTest::newRow("empty LOGNAME skipped") << login << QStringList{u"LOGNAME="_qs, u"USER=jean-luc"_qs};
    }
    void same_key_on_this_machine()
    {
        QFETCH(QStringList, unset);
        QFETCH(QStringList, set);
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        for (const QString& name : unset)
            environment.remove(name);
        for (const QString& assignment : set) {
            const qsizetype equals = assignment.indexOf(u'=');
            environment.insert(assignment.left(equals), assignment.mid(equals + 1));
        }
        // The inherited case goes through the constructor the launcher itself uses.
        const SecureStorage storage = unset.isEmpty() && set.isEmpty()
            ? SecureStorage(u"config.db"_qs)
            : SecureStorage::from_identity(u"config.db"_qs, machine_identity(environment));

        // The null identity leaves the peer to work it out, and it gets the same environment as
        // machine_identity above. With the inherited one, it could find another login name and so
        // another key.
        const QJsonArray answers = run_peer({job(QJsonValue::Null, {}, {storage.encrypt(u"shared"_qs)})}, environment);
        QVERIFY(!answers.isEmpty());
        // An error reported by the peer is shown before the keys are compared, where it would look
        // like a plain mismatch.
        QVERIFY2(!answers[0].toObject().contains(u"error"), qPrintable(answers[0][u"error"].toString()));
        QCOMPARE(answers[0][u"key"].toString(), storage.key());
        QCOMPARE(strings_of(answers[0][u"decrypted"]), QStringList{u"shared"_qs});
    }
};

QTEST_GUILESS_MAIN(TestSecureStoragePython)
#include "test_secure_storage_python.moc"
