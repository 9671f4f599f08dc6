// Times one settings save (five rows, one connection) and one load of config.db.
#include "core/secure_storage.h"
#include "launcher/settings/config_store.h"

#include <QTemporaryDir>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <vector>

namespace {

// Every call to body is timed on its own, and the middle of the sorted times is returned, so a
// single slow run hardly moves the figure. runs must be at least 1, because an empty vector has no
// middle element to read. With 101 runs the result is element 50, with 50 times on either side.
template <typename F>
double median_ms(int runs, F body)
{
    std::vector<double> times;
    for (int i = 0; i < runs; ++i) {
        const auto start = std::chrono::steady_clock::now();
        body();
        times.push_back(std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count());
    }
    std::sort(times.begin(), times.end());
    return times[times.size() / 2];
}

}  // namespace

int main()
{
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("config.db"));
    const SecureStorage storage = SecureStorage::from_identity(path, QStringLiteral("bench-user-x86_64"));
    ConfigStore store(path);
    store.initialize(storage, [](const QString&, LogLevel) {});
    const QList<std::pair<QString, QString>> rows = {
        {QStringLiteral("model_path"), QStringLiteral("/home/u/Velmora/models/gemma-3-4b-it.gguf")},
        {QStringLiteral("environment"), QStringLiteral("dev")},
        {QStringLiteral("host"), QStringLiteral("127.0.0.1")},
        {QStringLiteral("port"), QStringLiteral("8000")},
        {QStringLiteral("audio_model"), QStringLiteral("stabilityai/stable-audio-open-1.0")}};
    // Written once and outside the timed save, so the five plain rows are the whole of the save
    // figure. This encrypted row gives the load below something to decrypt.
    store.write_encrypted(QStringLiteral("hf_token"), storage.encrypt(QStringLiteral("hf_0123456789abcdefghijklmnopqrstuv")));

    const int runs = 101;
    const double save = median_ms(runs, [&] { store.write_plain(rows); });
    // The range-for calls read_config once per run. The decrypted text is thrown away, since only
    // the time spent on it counts.
    const double load = median_ms(runs, [&] {
        for (const ConfigRow& row : store.read_config())
            if (row.is_encrypted)
                (void)storage.decrypt(row.value);
    });
    std::printf("config.db settings save (5 rows, one connection): median %.2f ms (target < 10 ms)\n", save);
    std::printf("config.db settings load (all rows, token decrypted): median %.2f ms (target < 10 ms)\n", load);
    return 0;
}
