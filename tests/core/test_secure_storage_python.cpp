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
    python.closeWriteChannel();
    if (!python.waitForFinished(60000) || python.exitStatus() != QProcess::NormalExit || python.exitCode() != 0) {
        qWarning("python peer failed (%s): %s", qPrintable(python.errorString()),
                 python.readAllStandardError().constData());
        return {};
    }
    const QJsonArray answers = QJsonDocument::fromJson(python.readAllStandardOutput()).array();
    if (answers.size() != jobs.size())
        qWarning("python peer answered %d of %d jobs", int(answers.size()), int(jobs.size()));
    return answers.size() == jobs.size() ? answers : QJsonArray();
}

static QJsonObject job(const QJsonValue& identity, const QStringList& encrypt, const QStringList& decrypt)
{
    return {{u"identity"_qs, identity},
            {u"encrypt"_qs, QJsonArray::fromStringList(encrypt)},
            {u"decrypt"_qs, QJsonArray::fromStringList(decrypt)}};
}

static QStringList strings_of(const QJsonValue& value)
{
    QStringList strings;
    for (const QJsonValue item : value.toArray())
        strings.append(item.toString());
    return strings;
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
            QCOMPARE(decrypted.size(), tokens.size());
            for (qsizetype t = 0; t < tokens.size(); ++t)
                QCOMPARE(decrypted[t], tokens[t][u"plaintext"].toString());
        }
    }

    void tokens_cross_both_ways()
    {
        const QString identity = u"studio-zoë-arm64"_qs;
        const SecureStorage storage = SecureStorage::from_identity(u"config.db"_qs, identity);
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
        QCOMPARE(ours.last(), QString());

        // What neither side may read: a secret stored before encryption, a token under another
        // key, a damaged token, non-ASCII, and valid tokens whose plaintext is not UTF-8.
        const Fernet fernet = *Fernet::from_key(storage.key().toLatin1());
        QString damaged = ours.first();
        damaged[20] = damaged[20] == u'A' ? u'B' : u'A';
        const QStringList rejected = {
            u"sk-proj-A1b2C3d4E5f6G7h8I9j0K1l2M3n4"_qs,
            SecureStorage::from_identity(u"config.db"_qs, u"studio-zoe-arm64"_qs).encrypt(u"other key"_qs),
            damaged,
            u"gAAAAAé"_qs,
            QString::fromLatin1(fernet.encrypt("\xc0\xaf")),
            QString::fromLatin1(fernet.encrypt("\xed\xa0\x80")),
            QString::fromLatin1(fernet.encrypt("key\xff")),
        };

        const QJsonArray answers = run_peer({job(identity, texts, ours + rejected)});
        QVERIFY(!answers.isEmpty());
        QCOMPARE(answers[0][u"key"].toString(), storage.key());

        const QStringList python_decrypted = strings_of(answers[0][u"decrypted"]);
        QCOMPARE(python_decrypted.mid(0, texts.size()), texts);
        QCOMPARE(python_decrypted.mid(texts.size()), QStringList(rejected.size(), QString()));

        const QStringList theirs = strings_of(answers[0][u"encrypted"]);
        QCOMPARE(theirs.size(), texts.size());
        for (qsizetype i = 0; i < texts.size(); ++i) {
            QCOMPARE(storage.decrypt(theirs[i]), texts[i]);
            QCOMPARE(theirs[i].size(), ours[i].size());
        }
        for (const QString& token : rejected)
            QCOMPARE(storage.decrypt(token), QString());
    }

    // Both sides find the same identity on this machine, whichever way the login name is found.
    void same_key_on_this_machine_data()
    {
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

        const QJsonArray answers = run_peer({job(QJsonValue::Null, {}, {storage.encrypt(u"shared"_qs)})}, environment);
        QVERIFY(!answers.isEmpty());
        QVERIFY2(!answers[0].toObject().contains(u"error"), qPrintable(answers[0][u"error"].toString()));
        QCOMPARE(answers[0][u"key"].toString(), storage.key());
        QCOMPARE(strings_of(answers[0][u"decrypted"]), QStringList{u"shared"_qs});
    }
};

QTEST_GUILESS_MAIN(TestSecureStoragePython)
#include "test_secure_storage_python.moc"
