/*
 * Checks how the login name, the identity text and the Windows architecture are worked out from a
 * given environment, then compares the values read from the running system with what its own tools
 * print. The derivation tests are table-driven: a _data slot fills rows and Qt Test runs the slot
 * of the same name once per row. environment_of turns a row's NAME=value strings into an
 * environment, so those results do not depend on the variables of the machine running the tests.
 * Inside the class the tested functions are called with a leading ::, because slots of the same
 * name hide them.
 */
#include "core/errors.h"
#include "core/machine_identity.h"

#include <QProcess>
#include <QTest>

// The identity must be built exactly as the server's Python builds it, or the two derive
// different keys and every stored secret reads as empty on one side.

static QProcessEnvironment environment_of(const QStringList& assignments)
{
    // Starts empty, so no variable of the test process leaks into a case.
    QProcessEnvironment environment;
    for (const QString& assignment : assignments) {
        // Splits at the first '=', so a value may hold more of them, and blanks stay: "USER=
        // jean-luc " gives USER and " jean-luc ". Each string needs an '=': without one, the whole
        // text would become both name and value.
        const qsizetype equals = assignment.indexOf(u'=');
        environment.insert(assignment.left(equals), assignment.mid(equals + 1));
    }
    return environment;
}

// Runs a tool and gives its output as text. On failure it gives a marker such as "<uname failed>"
// instead of an empty string, so the comparison fails and shows which tool was at fault.
static QString output_of(const QString& program, const QStringList& arguments)
{
    QProcess process;
    process.start(program, arguments);
    // The wait also returns false when the program could not be started, so a missing tool takes
    // this path too.
    if (!process.waitForFinished(10000) || process.exitCode() != 0)
        return u"<%1 failed>"_qs.arg(program);
    // The tools end their output with a line break, which the compared values do not have.
    return QString::fromLocal8Bit(process.readAllStandardOutput()).trimmed();
}

class TestSecureStorageIdentity : public QObject {
    Q_OBJECT
private slots:
    // getpass.getuser(): the first non-empty variable, then the user database, asked only then.
    void login_name_data()
    {
        QTest::addColumn<QStringList>("environment");
        QTest::addColumn<QString>("database_name");
        QTest::addColumn<QString>("expected");
        QTest::addColumn<bool>("database_asked");
        // Listed in order of precedence. mid(n) drops the first n, so each of the next rows leaves
        // the following name as the first one set.
        const QStringList all = {u"LOGNAME=logname"_qs, u"USER=user"_qs, u"LNAME=lname"_qs, u"USERNAME=username"_qs};
        QTest::newRow("LOGNAME wins") << all << u"db"_qs << u"logname"_qs << false;
        QTest::newRow("USER second") << all.mid(1) << u"db"_qs << u"user"_qs << false;
        QTest::newRow("LNAME third") << all.mid(2) << u"db"_qs << u"lname"_qs << false;
        QTest::newRow("USERNAME last") << all.mid(3) << u"db"_qs << u"username"_qs << false;
        QTest::newRow("empty values skipped")
            << QStringList{u"LOGNAME="_qs, u"USER="_qs, u"LNAME="_qs, u"USERNAME=zoë"_qs} << u"db"_qs << u"zoë"_qs << false;
        QTest::newRow("all empty: database")
            << QStringList{u"LOGNAME="_qs, u"USER="_qs, u"LNAME="_qs, u"USERNAME="_qs} << u"db"_qs << u"db"_qs << true;
        QTest::newRow("none set: database") << QStringList{u"HOME=/home/x"_qs} << u"jörg"_qs << u"jörg"_qs << true;
        QTest::newRow("names are case-sensitive") << QStringList{u"logname=lower"_qs} << u"db"_qs << u"db"_qs << true;
        QTest::newRow("value kept as it stands")
            << QStringList{u"USER= jean-luc "_qs} << u"db"_qs << u" jean-luc "_qs << false;
    }
    void login_name()
    {
        QFETCH(QStringList, environment);
        QFETCH(QString, database_name);
        QFETCH(QString, expected);
        QFETCH(bool, database_asked);
#ifdef Q_OS_WIN
        if (QByteArrayView(QTest::currentDataTag()) == "names are case-sensitive")
            QSKIP("Windows' environment names are case-insensitive (Python's os.environ too): "
                  "logname is LOGNAME there");
#endif
        // Counts the calls, because the name alone cannot show whether the database was asked
        // needlessly.
        int asked = 0;
        const QString name = ::login_name(environment_of(environment), [&] {
            ++asked;
            return AccountEntry{u"1000"_qs, database_name};
        });
        QCOMPARE(name, expected);
        // Compares an exact count, so a second lookup would fail as well as an unwanted one.
        QCOMPARE(asked, database_asked ? 1 : 0);
    }

    void no_login_name_is_an_error()
    {
        // The database knows the id but has no name for it, so the message must give both the
        // variables tried and the id.
        try {
            ::login_name(environment_of({u"USER="_qs}), [] { return AccountEntry{u"1234"_qs, QString()}; });
            QFAIL("no error");
        } catch (const VelmoraError& error) {
            QVERIFY2(error.message().contains(u"LOGNAME, USER, LNAME, USERNAME"), qPrintable(error.message()));
            QVERIFY2(error.message().contains(u"user id 1234"), qPrintable(error.message()));
        }
    }

    // Windows has no user database: the error says so instead of naming an empty user id.
    void no_login_name_without_a_user_database()
    {
        // A default AccountEntry has neither name nor id, which selects the other wording.
        try {
            ::login_name(environment_of({u"USERNAME="_qs}), [] { return AccountEntry{}; });
            QFAIL("no error");
        } catch (const VelmoraError& error) {
            QCOMPARE(error.message(), u"Cannot determine the login name: none of LOGNAME, USER, LNAME, USERNAME "
                                      "is set and this system has no user database to ask."_qs);
        }
    }

    void identity_text_data()
    {
        QTest::addColumn<QString>("node");
        QTest::addColumn<QString>("user");
        QTest::addColumn<QString>("machine");
        QTest::addColumn<QString>("expected");
        QTest::newRow("plain") << u"host"_qs << u"alice"_qs << u"x86_64"_qs << u"host-alice-x86_64"_qs;
        QTest::newRow("hyphens not escaped") << u"my-pc"_qs << u"jean-luc"_qs << u"arm64"_qs << u"my-pc-jean-luc-arm64"_qs;
        // An empty part keeps its hyphen, so the text still has both separators.
        QTest::newRow("unknown node and machine") << QString() << u"user"_qs << QString() << u"-user-"_qs;
        QTest::newRow("non-ASCII") << u"büro"_qs << u"jörg"_qs << u"aarch64"_qs << u"büro-jörg-aarch64"_qs;
    }
    void identity_text()
    {
        QFETCH(QString, node);
        QFETCH(QString, user);
        QFETCH(QString, machine);
        QFETCH(QString, expected);
        QCOMPARE(::identity_text(node, user, machine), expected);
    }

    void windows_architecture_data()
    {
        QTest::addColumn<QStringList>("environment");
        QTest::addColumn<QString>("expected");
        QTest::newRow("64-bit process") << QStringList{u"PROCESSOR_ARCHITECTURE=AMD64"_qs} << u"AMD64"_qs;
        // A 32-bit process sees x86 in the first variable. The second one holds the real
        // architecture and wins when it is not empty.
        QTest::newRow("32-bit process on 64-bit Windows")
            << QStringList{u"PROCESSOR_ARCHITECTURE=x86"_qs, u"PROCESSOR_ARCHITEW6432=AMD64"_qs} << u"AMD64"_qs;
        QTest::newRow("empty WOW64 value ignored")
            << QStringList{u"PROCESSOR_ARCHITECTURE=ARM64"_qs, u"PROCESSOR_ARCHITEW6432="_qs} << u"ARM64"_qs;
        QTest::newRow("unknown") << QStringList() << QString();
    }
    void windows_architecture()
    {
        QFETCH(QStringList, environment);
        QFETCH(QString, expected);
        QCOMPARE(::windows_architecture(environment_of(environment)), expected);
    }

    // The per-system answers, against what the system's own tools say.
    void this_system_agrees_with_its_tools()
    {
#ifdef Q_OS_WIN
        // No user database (the login comes from USERNAME alone), and neither `id` nor `uname`:
        // the host name is checked against `hostname`, the architecture against the system's.
        // `hostname` may print the NetBIOS name, in capitals (Wine's does); the node name keeps
        // the DNS name's case, as Python's socket.gethostname() does.
        QCOMPARE(current_account().name, QString());
        QCOMPARE(node_name().toLower(), output_of(u"hostname"_qs, {}).toLower());
        QCOMPARE(machine_architecture(), qEnvironmentVariable("PROCESSOR_ARCHITECTURE"));
#else
        // The id is compared as text, in the decimal form that id -u prints.
        const AccountEntry account = current_account();
        QCOMPARE(account.user_id, output_of(u"id"_qs, {u"-u"_qs}));
        QCOMPARE(account.name, output_of(u"id"_qs, {u"-un"_qs}));
        QCOMPARE(node_name(), output_of(u"uname"_qs, {u"-n"_qs}));
        QCOMPARE(machine_architecture(), output_of(u"uname"_qs, {u"-m"_qs}));
#endif
    }
};

QTEST_GUILESS_MAIN(TestSecureStorageIdentity)
#include "test_secure_storage_identity.moc"
