/*
 * Runs a Python script that plays the outside services a test needs, and hands out the addresses
 * it reports. The constructor starts the script and waits for a single line of JSON, which the
 * accessors then read by key; the destructor ends the script. While it runs, a test can change its
 * behaviour through a switches file and read back which requests and fake program calls were
 * logged. environment() ties this together by pointing child processes at these services and away
 * from the internet.
 */
#include "tests/support/local_world.h"

#include "tests/support/test_paths.h"

#include <QCryptographicHash>
#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QJsonDocument>
#include <QSaveFile>

namespace {

// Building the repositories and wheels takes well under a second; hashing a 1 GB model a few.
constexpr int start_timeout_ms = 60000;
// Applies to each of the two waits in the destructor, so stopping can take up to ten seconds.
constexpr int stop_timeout_ms = 5000;

QString dead_proxy() { return QStringLiteral("http://127.0.0.1:9"); }

}  // namespace

// Returns only when the ready line has been read or the start has failed. On failure error_ holds
// the reason and ready_ stays empty, so the accessors that read it give empty strings and
// model_size() gives 0.
LocalWorld::LocalWorld(const QStringList& switches)
{
    if (!dir_.isValid()) {
        error_ = QStringLiteral("no temporary folder: ") + dir_.errorString();
        return;
    }
    const QString script = QDir(source_dir()).filePath(QStringLiteral("tests/fixtures/world/world.py"));
    // The script's error output goes straight to that of the test, which keeps standard output
    // free for the ready line.
    process_.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    process_.start(python_program(), QStringList{script, QStringLiteral("--dir"), dir_.path()} + switches);
    // One deadline for the whole loop: each wait gets only the time that is left, so output in
    // small pieces cannot stretch the limit.
    QDeadlineTimer deadline(start_timeout_ms);
    while (!process_.canReadLine()) {
        if (process_.state() == QProcess::NotRunning || deadline.hasExpired()
            || !process_.waitForReadyRead(int(deadline.remainingTime()))) {
            // The script may have written its line and ended in the same moment, so the buffer is
            // looked at once more before this counts as a failure.
            if (process_.canReadLine())
                break;
            error_ = process_.state() == QProcess::NotRunning
                ? QStringLiteral("world.py ended (exit %1): %2").arg(process_.exitCode()).arg(process_.errorString())
                : QStringLiteral("world.py gave no ready line in time");
            return;
        }
    }
    const QJsonDocument doc = QJsonDocument::fromJson(process_.readLine());
    if (!doc.isObject()) {
        error_ = QStringLiteral("world.py printed something other than its ready line");
        return;
    }
    ready_ = doc.object();
}

// Asks the script to end, then forces it after five seconds. This happens before the members are
// destroyed, so the folder is not removed while the script still uses it.
LocalWorld::~LocalWorld()
{
    if (process_.state() == QProcess::NotRunning)
        return;
    process_.terminate();
    if (!process_.waitForFinished(stop_timeout_ms)) {
        process_.kill();
        process_.waitForFinished(stop_timeout_ms);
    }
}

QString LocalWorld::text(const char* key) const { return ready_.value(QLatin1StringView(key)).toString(); }

QString LocalWorld::folder() const { return dir_.path(); }
QString LocalWorld::repo_url() const { return text("repo_url"); }
QString LocalWorld::juce_url() const { return text("juce_url"); }
QString LocalWorld::soundtouch_url() const { return text("soundtouch_url"); }
QString LocalWorld::index_url() const { return text("index_url"); }
QString LocalWorld::pytorch_index() const { return text("pytorch_index"); }
QString LocalWorld::llama_cuda_index() const { return text("llama_cuda_index"); }
QString LocalWorld::hf_endpoint() const { return text("hf_endpoint"); }
// Joined without a slash, so the reported path has to bring its own.
QString LocalWorld::model_url() const { return hf_endpoint() + text("model_path"); }
QString LocalWorld::file_host() const { return text("cdn"); }
// JSON numbers are read as doubles, which are exact for whole numbers up to 2^53, far above the
// size of a model.
qint64 LocalWorld::model_size() const { return qint64(ready_.value(QStringLiteral("model_size")).toDouble()); }
QString LocalWorld::model_sha256() const { return text("model_sha256"); }
QString LocalWorld::request_log_path() const { return text("request_log"); }
QString LocalWorld::fake_bin_dir() const { return text("fake_bin"); }
// Built from the folder and not from the ready line; environment() tells the fake programs to
// write there.
QString LocalWorld::fake_log_path() const { return dir_.filePath(QStringLiteral("fake-calls.log")); }

void LocalWorld::set_switches(const QJsonObject& switches) const
{
    // Replaced whole, so that the world never reads half a file.
    QSaveFile file(text("switches_file"));
    // The old file stays in place until commit() succeeds. A failure gives only a warning, and the
    // world keeps its former switches.
    if (!file.open(QIODevice::WriteOnly) || file.write(QJsonDocument(switches).toJson()) < 0 || !file.commit())
        qWarning("LocalWorld: could not write the switches file %s", qPrintable(file.fileName()));
}

// Returns the logged requests in file order, for one server or, with an empty name, for all of
// them. A log that cannot be opened gives an empty list, just as if nothing had been asked.
QList<QJsonObject> LocalWorld::requests(const QString& server) const
{
    QList<QJsonObject> out;
    QFile file(request_log_path());
    if (!file.open(QIODevice::ReadOnly))
        return out;
    for (const QByteArray& line : file.readAll().split('\n')) {
        // The empty piece after the last line feed, or a line not yet fully written, parses to an
        // empty object and is dropped.
        const QJsonObject entry = QJsonDocument::fromJson(line).object();
        if (!entry.isEmpty() && (server.isEmpty() || entry.value(QStringLiteral("server")).toString() == server))
            out.append(entry);
    }
    return out;
}

QStringList LocalWorld::fake_calls() const
{
    QFile file(fake_log_path());
    if (!file.open(QIODevice::ReadOnly))
        return {};
    QStringList out;
    for (const QByteArray& line : file.readAll().split('\n'))
        if (!line.isEmpty())
            out.append(QString::fromUtf8(line));
    return out;
}

// Works on its own copy of base, so the caller's environment is unchanged. The PIP_ variables are
// removed first; doing it after the inserts would delete the new ones too.
QProcessEnvironment LocalWorld::environment(QProcessEnvironment base) const
{
    // pip reads its settings from many places; only the world's index may be one of them.
    for (const QString& key : base.keys())
        if (key.startsWith(QLatin1StringView("PIP_")))
            base.remove(key);
    base.insert(QStringLiteral("PIP_INDEX_URL"), index_url());
    // pip reads no configuration file at all when this names the null device.
    base.insert(QStringLiteral("PIP_CONFIG_FILE"), QStringLiteral("/dev/null"));
    base.insert(QStringLiteral("PIP_DISABLE_PIP_VERSION_CHECK"), QStringLiteral("1"));
    base.insert(QStringLiteral("PIP_NO_CACHE_DIR"), QStringLiteral("1"));
    base.insert(QStringLiteral("PIP_NO_INPUT"), QStringLiteral("1"));

    base.insert(QStringLiteral("VELMORA_REPO_URL"), repo_url());
    base.insert(QStringLiteral("VELMORA_JUCE_URL"), juce_url());
    base.insert(QStringLiteral("VELMORA_SOUNDTOUCH_URL"), soundtouch_url());
    base.insert(QStringLiteral("VELMORA_PYTORCH_INDEX"), pytorch_index());
    base.insert(QStringLiteral("VELMORA_LLAMA_CUDA_INDEX"), llama_cuda_index());
    base.insert(QStringLiteral("HF_ENDPOINT"), hf_endpoint());
    // Tokens of the person running the tests must not be passed on to the child processes.
    base.remove(QStringLiteral("HF_TOKEN"));
    base.remove(QStringLiteral("HUGGING_FACE_HUB_TOKEN"));
    // Git fails instead of waiting for a password that nobody will type.
    base.insert(QStringLiteral("GIT_TERMINAL_PROMPT"), QStringLiteral("0"));

    // Anything that still tries a host of the internet fails at once instead of reaching it.
    for (const char* name : {"http_proxy", "https_proxy", "HTTP_PROXY", "HTTPS_PROXY", "ALL_PROXY", "all_proxy"})
        base.insert(QLatin1StringView(name), dead_proxy());
    // The world's own servers listen on this machine and would be cut off by the dead proxy
    // without this exception. Both spellings are set because programs differ in which one they
    // read.
    for (const char* name : {"no_proxy", "NO_PROXY"})
        base.insert(QLatin1StringView(name), QStringLiteral("127.0.0.1,127.0.0.2,localhost"));

    base.insert(QStringLiteral("VELMORA_FAKE_LOG"), fake_log_path());
    const QString path = base.value(QStringLiteral("PATH"));
    // The fake programs come first and so hide real ones of the same name. With an empty PATH no
    // colon is added, since an empty entry would mean the current folder.
    base.insert(QStringLiteral("PATH"), path.isEmpty() ? fake_bin_dir() : fake_bin_dir() + u':' + path);
    return base;
}

// Gives 64 lower-case hex digits, or an empty array if the file cannot be opened. The file is read
// in pieces, so a large model does not have to fit in memory.
QByteArray sha256_of(const QString& path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return {};
    QCryptographicHash hash(QCryptographicHash::Sha256);
    hash.addData(&file);
    return hash.result().toHex();
}
