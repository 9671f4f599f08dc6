#pragma once

#include <QByteArray>
#include <QJsonObject>
#include <QList>
#include <QProcess>
#include <QProcessEnvironment>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>

// The local world of tests/fixtures/world/world.py, started for one test: bare Git repositories
// (the stand-in server, JUCE, SoundTouch), a package index and a Hugging Face-like model host on
// 127.0.0.1, and the recording fakes of sudo and the system tools. Nothing reaches the internet.
// The world runs until this object is destroyed.
class LocalWorld {
public:
    // switches: world.py's command-line switches, e.g. {"--repo", "no-vst"} or
    // {"--hf-cut-after", "1000"} (tests/fixtures/world/README.md lists them).
    explicit LocalWorld(const QStringList& switches = {});
    ~LocalWorld();
    LocalWorld(const LocalWorld&) = delete;
    LocalWorld& operator=(const LocalWorld&) = delete;

    bool is_ready() const { return !ready_.isEmpty(); }
    QString error() const { return error_; }  // why it did not start

    QString folder() const;            // the world's own temporary folder
    QString repo_url() const;          // file:// address of the server's bare repository
    QString juce_url() const;
    QString soundtouch_url() const;
    QString index_url() const;         // "http://127.0.0.1:P/simple/"
    QString pytorch_index() const;     // base; "/whl/cu118", "/whl/rocm5.6", "/whl/cpu" below it
    QString llama_cuda_index() const;  // the whole address of the llama-cpp-python CUDA index
    QString hf_endpoint() const;       // "http://127.0.0.1:P"
    QString model_url() const;         // hf_endpoint() and the model's resolve path
    QString file_host() const;         // where the model host redirects to: another host
    qint64 model_size() const;         // as started (set_switches may change it)
    QString model_sha256() const;      // hex, as started
    QString request_log_path() const;  // JSON lines: server, method, path, range, if_range,
                                       // authorization (true/false, never the token), status
    QString fake_bin_dir() const;      // tests/fixtures/bin
    QString fake_log_path() const;     // where the recording fakes write

    // Changes switches while the world runs: names as on the command line with "_" for "-",
    // e.g. {"hf_cut_after": 1000} or {"missing": ["demucs"]}. Each call replaces the previous
    // overlay; an empty object goes back to the switches the world started with.
    void set_switches(const QJsonObject& switches) const;

    // Every request so far, in order; only those of one server ("index", "hf", "cdn") if given.
    QList<QJsonObject> requests(const QString& server = {}) const;
    // One line per call of a recording fake, in order ("sudo apt-get install -y …").
    QStringList fake_calls() const;

    // base with the world's addresses: VELMORA_REPO_URL, VELMORA_JUCE_URL,
    // VELMORA_SOUNDTOUCH_URL, VELMORA_PYTORCH_INDEX, VELMORA_LLAMA_CUDA_INDEX, HF_ENDPOINT,
    // PIP_INDEX_URL (every other PIP_ variable removed, pip's config files ignored), no
    // HF_TOKEN, VELMORA_FAKE_LOG, the fakes first on PATH, and proxies that refuse every host
    // but 127.0.0.1 and 127.0.0.2.
    QProcessEnvironment environment(
        QProcessEnvironment base = QProcessEnvironment::systemEnvironment()) const;

private:
    QString text(const char* key) const;

    QTemporaryDir dir_;
    QProcess process_;
    QJsonObject ready_;
    QString error_;
};

// The SHA-256 of a file in lower-case hex, as the model host announces it; empty when unreadable.
QByteArray sha256_of(const QString& path);
