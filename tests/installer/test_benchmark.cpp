// The performance benchmark: its score rules over machine records, the GPU cases, the report's
// exact bytes, and the step itself on machines described through its facts.
#include "core/log_line.h"
#include "installer/detection/benchmark_facts.h"
#include "installer/platform/process_runner.h"
#include "installer/steps/benchmark.h"
#include "installer/steps/benchmark_gpu.h"
#include "installer/steps/benchmark_report.h"
#include "installer/steps/benchmark_rules.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTest>

#include <cmath>
#include <mutex>

using json = nlohmann::ordered_json;

// Qt Test stores table cells as metatype values, so the types used as columns in the data
// functions below are declared to it.
Q_DECLARE_METATYPE(Os)
Q_DECLARE_METATYPE(LogLevel)
Q_DECLARE_METATYPE(json)
Q_DECLARE_METATYPE(SystemFacts)
Q_DECLARE_METATYPE(QList<NvidiaGpu>)

// QCOMPARE would try every conversion a json value offers.
#define COMPARE_JSON(actual, expected)                                                              \
    QVERIFY2((actual) == (expected), ((actual).dump() + " != " + (expected).dump()).c_str())

namespace {

// 2 to the power 30, kept in 64 bits because products such as 500 * gib do not fit in 32.
constexpr quint64 gib = 1073741824ULL;

// A machine as the hardware profile describes it.
SystemFacts record(const QString& os, const QString& gpu, GpuType type, bool cuda = false, bool rocm = false,
                   bool mps = false)
{
    // Fields not set here keep their defaults. The number of CPU cores is one of them, and the
    // Python test below expects it to be read back as None.
    SystemFacts info;
    info.os = os;
    // The name carries characters outside ASCII on purpose, so a report written in the wrong
    // encoding shows up when Python reads it back.
    info.cpu = u"AMD Ryzen™ 7 5800X — édition spéciale"_qs;
    info.cpu_threads = 16;
    info.ram_gb = 16.0;
    info.gpu = gpu;
    info.cuda_available = cuda;
    info.rocm_available = rocm;
    info.mps_available = mps;
    info.gpu_type = type;
    // One flag sets both CUDA fields, so these records cannot describe a machine where the two
    // differ.
    info.cuda_installed = cuda;
    // Set just for a Mac with Metal. On the other machines it stays unset, and the report must
    // then leave the key out altogether.
    if (mps && os.startsWith(u"Darwin"))
        info.mps_ready = false;
    return info;
}

SystemFacts cpu_linux() { return record(u"Linux 6.8.0"_qs, u"None"_qs, GpuType::Cpu); }
SystemFacts cpu_mac() { return record(u"Darwin 23.1.0"_qs, u"None"_qs, GpuType::Cpu); }
// The one record here with Metal, and so the one with mps_ready filled in.
SystemFacts apple_m2() { return record(u"Darwin 23.1.0"_qs, u"Apple M2"_qs, GpuType::AppleMetal, false, false, true); }
SystemFacts nvidia_machine()
{
    return record(u"Linux 6.8.0"_qs, u"NVIDIA GeForce RTX 3070 (8192MB)"_qs, GpuType::Nvidia, true);
}
// The lower case "rx" checks that the score by name ignores case.
SystemFacts rocm_6800() { return record(u"Linux 6.8.0"_qs, u"AMD Radeon rx 6800"_qs, GpuType::Amd, false, true); }
// Same GPU type as the card above but without ROCm, which leads to a fixed low score instead of
// one by model name.
SystemFacts amd_no_rocm() { return record(u"Linux 6.8.0"_qs, u"AMD Radeon RX 580 (4095MB)"_qs, GpuType::Amd); }
SystemFacts intel_arc() { return record(u"Linux 6.8.0"_qs, u"Intel Arc A770"_qs, GpuType::IntelArc); }
SystemFacts intel_uhd() { return record(u"Linux 6.8.0"_qs, u"Intel UHD Graphics 620"_qs, GpuType::IntelIntegrated); }

QList<NvidiaGpu> gpus(const QString& name, const QString& memory, double load = 0.37)
{
    return {NvidiaGpu{name, memory, load}};
}

// Collects log lines as "LEVEL message". Copies of a recorder share one list through the pointers.
struct LogRecorder {
    std::shared_ptr<std::mutex> mutex = std::make_shared<std::mutex>();
    std::shared_ptr<QStringList> lines = std::make_shared<QStringList>();

    LogSink sink() const
    {
        // The sink holds its own references to the mutex and the list, so it stays valid even if
        // the recorder is gone before the context that logs through it.
        return [m = mutex, l = lines](const QString& message, LogLevel level) {
            std::lock_guard lock(*m);
            *l << log_level_name(level) + u' ' + message;
        };
    }
};

// A context on the machine the test describes: record, memory, volume and NVIDIA answer.
struct Machine {
    // The context gets log.sink() in the constructor, and lines() reads the same shared list back.
    LogRecorder log;
    std::shared_ptr<InstallContext> context = std::make_shared<InstallContext>();

    Machine(const SystemFacts& info, Os os = Os::Linux, quint64 available = quint64(7.9 * gib + 1),
            std::optional<VolumeSpace> space = VolumeSpace{500 * gib, 150 * gib},
            QList<NvidiaGpu> nvidia = {})
    {
        // Memory, volume and NVIDIA answers are replaced by fixed ones, so the results do not
        // depend on the computer running the tests. The CPU workload is not replaced and is really
        // timed. The default of 7.9 * gib + 1 bytes lies just above 7.9 GB after truncation to an
        // integer; without the extra byte it would fall just below, where the score is 78 instead
        // of 79.
        context->os = os;
        context->system_info = info;
        context->log_sink = log.sink();
        context->benchmark_facts.memory = [available] { return MemoryStatus{16 * gib, available}; };
        context->benchmark_facts.volume_space = [space](const QString&) { return space; };
        context->benchmark_facts.nvidia_gpus = [nvidia](const InstallContext&) { return nvidia; };
    }
    // Copies the list without taking the mutex, so call it after the step has returned.
    QStringList lines() const { return *log.lines; }
};

QString python()
{
    // VELMORA_PYTHON picks the interpreter; when it is unset or empty, python3 is looked up on
    // PATH.
    const QString configured = qEnvironmentVariable("VELMORA_PYTHON");
    return configured.isEmpty() ? u"python3"_qs : configured;
}

// Parses the file with Python's json module and prints a few of its values back.
QString python_reads(const QString& file)
{
    // The script joins the top-level keys in file order, then a few values. It uses repr for the
    // numbers, so null shows as None and 16.0 stays distinct from 16. It writes raw UTF-8 bytes,
    // which keeps the locale of the child's output from changing the text.
    QProcess p;
    p.start(python(), {u"-c"_qs,
                       u"import json, sys\n"
                       "d = json.load(open(sys.argv[1], encoding='utf-8'))\n"
                       "sys.stdout.buffer.write(('|'.join([','.join(d), d['system_info']['cpu'],"
                       " repr(d['system_info']['cpu_cores']), repr(d['system_info']['ram_gb']),"
                       " d['performance_level'], d['hardware_details']['free_storage_gb']])).encode('utf-8'))"_qs,
                       file});
    // A failure comes back as text, so the caller's comparison fails and shows Python's own error
    // message.
    if (!p.waitForFinished(30000) || p.exitCode() != 0)
        return u"python failed: "_qs + QString::fromUtf8(p.readAllStandardError());
    return QString::fromUtf8(p.readAllStandardOutput());
}

QString fixture(const QString& name)
{
    // Needs VELMORA_SOURCE_DIR in the environment; without it the path would be relative to the
    // current folder.
    return QDir(qEnvironmentVariable("VELMORA_SOURCE_DIR")).filePath(u"tests/fixtures/benchmark/"_qs + name);
}

QByteArray read_all(const QString& path)
{
    // An unreadable file gives empty bytes, which then fail the comparison with a real report.
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

// The machine of the hand-written report: an RTX 3080, a CPU run of 1.5 s, 7.9 GB free memory,
// 150 GB free disk.
SystemFacts fixture_machine()
{
    SystemFacts info =
        record(u"Linux 6.8.0-45-generic"_qs, u"NVIDIA GeForce RTX 3080 (10240MB)"_qs, GpuType::Nvidia, true);
    // 10240 MB is 10 GB, the value the outcome below passes to nvidia_memory_score.
    info.gpu_list.append(GpuDevice{u"NVIDIA GeForce RTX 3080"_qs, 10240, GpuType::Nvidia, std::nullopt, QString()});
    return info;
}

BenchmarkOutcome fixture_outcome(const SystemFacts& info)
{
    // The time stamp and measurements are constants, because the report made from them is compared
    // byte for byte with a file. The scores and texts come from the real rules, so a change in a
    // rule also shows up in that comparison.
    BenchmarkOutcome o;
    o.timestamp = u"2025-03-01 14:05:09"_qs;
    o.cpu_time = 1.5;
    o.available_ram_gb = 7.9;
    o.free_storage_gb = 150.0;
    o.gpu_info = u"NVIDIA GeForce RTX 3080 (10240MB VRAM)"_qs;
    // The last field is the global score. It stays 0 here because it is computed from the four
    // before it.
    o.scores = {cpu_score(1.5), memory_score(7.9), nvidia_memory_score(10.0), storage_score(150.0), 0};
    // Must come before the level, the estimate and the recommendations, which are all worked out
    // from the completed scores.
    o.scores.global = global_score(o.scores.cpu, o.scores.memory, o.scores.gpu, o.scores.storage);
    o.performance_level = performance_level(o.scores.global).text;
    o.performance_estimate = performance_estimate(o.scores, info);
    o.recommendations = benchmark_recommendations(o.scores, info, Os::Linux);
    return o;
}

QString write_script(const QString& folder, const QString& name, const QByteArray& body)
{
    const QString path = QDir(folder).filePath(name);
    QFile f(path);
    f.open(QIODevice::WriteOnly);
    f.write("#!/bin/sh\n" + body);
    // Closing flushes the script to disk before it is made executable and run. Writing the same
    // name again replaces the earlier script, which the NVIDIA query test relies on.
    f.close();
    f.setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    return path;
}

}  // namespace

// Qt Test runs each private slot as a test. A slot named x_data fills the table for x, which then
// runs once per row.
class TestBenchmark : public QObject {
    Q_OBJECT
private slots:
    void cpu_workload_is_really_computed()
    {
        // The same sum as Python's math module gives; a dropped or folded loop cannot match it.
        QVERIFY(std::abs(cpu_workload(cpu_workload_iterations) - 539154.0849435781) < 1e-6);
        // A shorter sum gathers less rounding error, so it can be held to a tighter tolerance than
        // the full workload.
        QVERIFY(std::abs(cpu_workload(1000) - 11504.406472672941) < 1e-9);
        // With no iterations the sum is empty and exactly zero, so no tolerance is needed.
        QCOMPARE(cpu_workload(0), 0.0);
    }

    void scores_data()
    {
        // One table serves four rules; the first column names the rule that the value is fed to.
        QTest::addColumn<QString>("rule");
        QTest::addColumn<double>("value");
        QTest::addColumn<int>("score");
        QTest::newRow("cpu 0.05 s") << u"cpu"_qs << 0.05 << 100;
        QTest::newRow("cpu 1.0 s") << u"cpu"_qs << 1.0 << 100;
        // The CPU rows fit 100 divided by the seconds, truncated and capped at 100: 100 / 1.01 is
        // 99.0099, giving 99, and 100 / 1.5 is 66.67, giving 66.
        QTest::newRow("cpu 1.01 s") << u"cpu"_qs << 1.01 << 99;
        QTest::newRow("cpu 1.5 s") << u"cpu"_qs << 1.5 << 66;
        // 100 / 150 is 0.67 and would truncate to 0, so this row pins a lowest CPU score of 1.
        QTest::newRow("cpu 150 s") << u"cpu"_qs << 150.0 << 1;
        // This row and the next are one byte either side of 7.9 GB. At ten points per GB they give
        // 79 and 78, which shows that the score is truncated and not rounded.
        QTest::newRow("memory 7.9 GB") << u"memory"_qs << (7.9 * gib + 1) / double(gib) << 79;
        QTest::newRow("memory just under 7.9 GB") << u"memory"_qs << (7.9 * gib - 1) / double(gib) << 78;
        QTest::newRow("memory 10 GB") << u"memory"_qs << 10.0 << 100;
        QTest::newRow("memory 64 GB") << u"memory"_qs << 64.0 << 100;
        QTest::newRow("memory 0") << u"memory"_qs << 0.0 << 0;
        // Storage earns half a point per GB up to 100, so 150 GB gives 75.
        QTest::newRow("storage 150 GB") << u"storage"_qs << 150.0 << 75;
        QTest::newRow("storage 200 GB") << u"storage"_qs << 200.0 << 100;
        QTest::newRow("storage 3 TB") << u"storage"_qs << 3000.0 << 100;
        // Half of 1.9 is 0.95, truncated to 0. Unlike the CPU rule, this one has no lowest score
        // of 1.
        QTest::newRow("storage 1.9 GB") << u"storage"_qs << 1.9 << 0;
        // NVIDIA memory is scored in steps whose lower bound is included: 24 GB reaches 100, while
        // 23.99 GB stays in the step that starts at 16.
        QTest::newRow("nvidia 24 GB") << u"nvidia"_qs << 24.0 << 100;
        QTest::newRow("nvidia 23.99 GB") << u"nvidia"_qs << 23.99 << 90;
        QTest::newRow("nvidia 16 GB") << u"nvidia"_qs << 16.0 << 90;
        QTest::newRow("nvidia 12 GB") << u"nvidia"_qs << 12.0 << 80;
        QTest::newRow("nvidia 8 GB") << u"nvidia"_qs << 8.0 << 70;
        QTest::newRow("nvidia 6 GB") << u"nvidia"_qs << 6.0 << 60;
        QTest::newRow("nvidia 4 GB") << u"nvidia"_qs << 4.0 << 45;
        // Below 4 GB there is still a score of 30, not zero.
        QTest::newRow("nvidia 3.99 GB") << u"nvidia"_qs << 3.99 << 30;
    }
    void scores()
    {
        QFETCH(QString, rule);
        QFETCH(double, value);
        QFETCH(int, score);
        // A name that matches none of the first three falls through to the NVIDIA rule, so a new
        // rule needs its own branch here.
        const int got = rule == u"cpu" ? cpu_score(value)
                        : rule == u"memory" ? memory_score(value)
                        : rule == u"storage" ? storage_score(value)
                                             : nvidia_memory_score(value);
        QCOMPARE(got, score);
    }

    void rocm_names_data()
    {
        // The score comes from the model number found in the name, with or without the maker in
        // front of it.
        QTest::addColumn<QString>("name");
        QTest::addColumn<int>("score");
        QTest::newRow("7900 XTX") << u"AMD Radeon RX 7900 XTX"_qs << 85;
        QTest::newRow("6950") << u"Radeon RX 6950 XT"_qs << 85;
        QTest::newRow("rx 6800 lower case") << u"AMD Radeon rx 6800"_qs << 75;
        QTest::newRow("6700") << u"RX 6700 XT"_qs << 75;
        QTest::newRow("5700") << u"RX 5700"_qs << 65;
        QTest::newRow("5500") << u"RX 5500 XT"_qs << 50;
        // This name has a chip and a PCI id but no RX model number, so it gets the fallback of 40.
        QTest::newRow("Navi 21 from lspci") << u"Advanced Micro Devices, Inc. [AMD/ATI] Navi 21 [1002:73bf]"_qs << 40;
    }
    void rocm_names()
    {
        QFETCH(QString, name);
        QFETCH(int, score);
        QCOMPARE(rocm_name_score(name), score);
    }

    void global_and_level_data()
    {
        // The four scores are in the order CPU, memory, GPU, storage, the order global_score takes
        // them in.
        QTest::addColumn<QList<int>>("scores");
        QTest::addColumn<int>("global");
        QTest::addColumn<QString>("level");
        QTest::addColumn<LogLevel>("log_level");
        // The rows fit weights of 0.30, 0.25, 0.35 and 0.10. Here that is 19.8 + 19.75 + 24.5 +
        // 7.5 = 71.55, truncated to 71.
        QTest::newRow("71.55 truncated") << QList<int>{66, 79, 70, 75} << 71 << u"✅ Very good"_qs << LogLevel::Success;
        QTest::newRow("all 100") << QList<int>{100, 100, 100, 100} << 100 << u"🚀 Excellent"_qs << LogLevel::Success;
        // Summed in this order in doubles the total is 31.999999999999996, not 32.
        QTest::newRow("double precision") << QList<int>{5, 3, 85, 0} << 31 << u"❌ Insufficient"_qs << LogLevel::Error;
        // 30 + 25 + 20.3 + 10 = 85.3, so a total of 85 already counts as Excellent.
        QTest::newRow("85") << QList<int>{100, 100, 58, 100} << 85 << u"🚀 Excellent"_qs << LogLevel::Success;
        QTest::newRow("70") << QList<int>{70, 70, 70, 70} << 70 << u"✅ Very good"_qs << LogLevel::Success;
        // 30 + 15 + 14 + 10 = 69, one point under the row above, which pins the border between
        // Very good and Good at 70.
        QTest::newRow("69") << QList<int>{100, 60, 40, 100} << 69 << u"⚡ Good"_qs << LogLevel::Info;
        QTest::newRow("55") << QList<int>{55, 55, 55, 55} << 55 << u"⚡ Good"_qs << LogLevel::Info;
        // A machine without a GPU loses the whole 35 points of that part: 30 + 25 + 0 + 4 = 59.
        QTest::newRow("no GPU, 59") << QList<int>{100, 100, 0, 40} << 59 << u"⚡ Good"_qs << LogLevel::Info;
        QTest::newRow("41") << QList<int>{34, 56, 35, 50} << 41 << u"⚠️ Correct"_qs << LogLevel::Warning;
        QTest::newRow("40") << QList<int>{40, 40, 40, 40} << 40 << u"⚠️ Correct"_qs << LogLevel::Warning;
        // Equal scores should average to themselves, but the sum in doubles lands just under 39
        // and truncation makes it 38. Adding in another order or rounding would change this
        // result.
        QTest::newRow("39 each sums to 38.99999999999999") << QList<int>{39, 39, 39, 39} << 38 << u"❌ Insufficient"_qs << LogLevel::Error;
    }
    void global_and_level()
    {
        QFETCH(QList<int>, scores);
        QFETCH(int, global);
        QFETCH(QString, level);
        QFETCH(LogLevel, log_level);
        // The total is checked before the level, so a wrong sum is reported as such and not as a
        // wrong text.
        const int got = global_score(scores[0], scores[1], scores[2], scores[3]);
        QCOMPARE(got, global);
        QCOMPARE(performance_level(got).text, level);
        QCOMPARE(performance_level(got).log_level, log_level);
    }

    void fixed_rounds_like_printf_data()
    {
        QTest::addColumn<double>("value");
        QTest::addColumn<int>("decimals");
        QTest::addColumn<QString>("text");
        QTest::newRow("two decimals") << 1.5 << 2 << u"1.50"_qs;
        // 0.125 is exact in binary, so this is a true tie and goes to the even digit. Rounding
        // half up would give 0.13.
        QTest::newRow("exact tie to even") << 0.125 << 2 << u"0.12"_qs;
        // The double nearest to 2.675 is slightly smaller than it, so there is no tie and the
        // result goes down.
        QTest::newRow("binary below the tie") << 2.675 << 2 << u"2.67"_qs;
        QTest::newRow("whole") << 16.0 << 1 << u"16.0"_qs;
        QTest::newRow("percent") << 37.0 << 1 << u"37.0"_qs;
    }
    void fixed_rounds_like_printf()
    {
        QFETCH(double, value);
        QFETCH(int, decimals);
        QFETCH(QString, text);
        QCOMPARE(fixed(value, decimals), text);
    }

    // The GPU cases by the record, without a GPU tensor runtime in the installer.
    void gpu_cases_data()
    {
        // The lines column is the complete log of a case, in order, so an added or missing message
        // fails the row.
        QTest::addColumn<SystemFacts>("info");
        QTest::addColumn<QList<NvidiaGpu>>("nvidia");
        QTest::addColumn<int>("score");
        QTest::addColumn<QString>("gpu_info");
        QTest::addColumn<QStringList>("lines");
        const QString no_runtime = u"WARNING ❌ MPS benchmark error: PyTorch (the GPU tensor runtime) cannot be found in the installer"_qs;
        // Metal still earns 15 points when its test cannot run; the error becomes a warning and
        // does not end the benchmark.
        QTest::newRow("metal") << apple_m2() << QList<NvidiaGpu>{} << 15 << u"MPS test failed"_qs
                               << QStringList{u"INFO 🍎 Testing Apple Metal Performance Shaders..."_qs, no_runtime,
                                              u"INFO 🎮 GPU: MPS test failed"_qs};
        // 8192 MB is 8 GB, which scores 70. The missing runtime is just noted as information,
        // because the score comes from the memory size.
        QTest::newRow("nvidia 8192 MB") << nvidia_machine() << gpus(u"NVIDIA GeForce RTX 3070"_qs, u"8192"_qs, 0.37)
                                        << 70 << u"NVIDIA GeForce RTX 3070 (8192MB VRAM)"_qs
                                        << QStringList{u"INFO 🟢 Testing NVIDIA CUDA GPU..."_qs,
                                                       u"INFO PyTorch not available for CUDA test"_qs,
                                                       u"INFO 🎮 Current GPU usage: 37.0%"_qs,
                                                       u"INFO 🎮 GPU: NVIDIA GeForce RTX 3070 (8192MB VRAM)"_qs};
        // A 4090 reports 24564 MB, a little under 24 GB.
        QTest::newRow("nvidia first of two") << nvidia_machine()
                                             << (gpus(u"RTX 4090"_qs, u"24564"_qs, 0.0) + gpus(u"GT 710"_qs, u"2048"_qs))
                                             << 90 << u"RTX 4090 (24564MB VRAM)"_qs
                                             << QStringList{u"INFO 🟢 Testing NVIDIA CUDA GPU..."_qs,
                                                            u"INFO PyTorch not available for CUDA test"_qs,
                                                            u"INFO 🎮 Current GPU usage: 0.0%"_qs,
                                                            u"INFO 🎮 GPU: RTX 4090 (24564MB VRAM)"_qs};
        // The record says NVIDIA but the query lists no card, as when the card has gone since
        // detection. The score is 0, with a text of its own.
        QTest::newRow("nvidia gone") << nvidia_machine() << QList<NvidiaGpu>{} << 0 << u"NVIDIA GPU not accessible"_qs
                                     << QStringList{u"INFO 🟢 Testing NVIDIA CUDA GPU..."_qs,
                                                    u"INFO 🎮 GPU: NVIDIA GPU not accessible"_qs};
        // A card is listed, but "[N/A]" is not a number. That takes the warning path and ends as
        // if there were no GPU, unlike the empty list above.
        QTest::newRow("nvidia memory unknown")
            << nvidia_machine() << gpus(u"NVIDIA H100"_qs, u"[N/A]"_qs) << 0 << u"No GPU detected"_qs
            << QStringList{u"INFO 🟢 Testing NVIDIA CUDA GPU..."_qs,
                           u"WARNING ⚠️ NVIDIA GPU test error: the memory of NVIDIA H100 is unknown ([N/A])"_qs,
                           u"INFO 🎮 GPU: No GPU detected"_qs};
        // With ROCm the score comes from the model name, 75 for the 6800 series, and the name is
        // reported unchanged.
        QTest::newRow("rocm rx 6800") << rocm_6800() << QList<NvidiaGpu>{} << 75 << u"AMD Radeon rx 6800"_qs
                                      << QStringList{u"INFO 🔴 Testing AMD ROCm GPU..."_qs,
                                                     u"INFO PyTorch not available for ROCm test"_qs,
                                                     u"INFO 🎮 GPU: AMD Radeon rx 6800"_qs};
        // Without ROCm the score is 25, and the reported name gets a suffix that says why.
        QTest::newRow("amd without rocm") << amd_no_rocm() << QList<NvidiaGpu>{} << 25
                                          << u"AMD Radeon RX 580 (4095MB) (No ROCm)"_qs
                                          << QStringList{u"INFO 🔴 AMD GPU detected without ROCm"_qs,
                                                         u"INFO 🎮 GPU: AMD Radeon RX 580 (4095MB) (No ROCm)"_qs};
        // The Intel cases score by GPU type, 45 for Arc and 20 for integrated graphics, and
        // neither logs a test being run.
        QTest::newRow("intel arc") << intel_arc() << QList<NvidiaGpu>{} << 45 << u"Intel Arc A770 (Limited AI support)"_qs
                                   << QStringList{u"INFO ⚡ Intel Arc GPU detected"_qs,
                                                  u"INFO 🎮 GPU: Intel Arc A770 (Limited AI support)"_qs};
        QTest::newRow("intel integrated") << intel_uhd() << QList<NvidiaGpu>{} << 20
                                          << u"Intel UHD Graphics 620 (Integrated)"_qs
                                          << QStringList{u"INFO 💻 Intel integrated GPU detected"_qs,
                                                         u"INFO 🎮 GPU: Intel UHD Graphics 620 (Integrated)"_qs};
        // With no GPU just the closing line is logged, with no line about a test before it.
        QTest::newRow("cpu only") << cpu_linux() << QList<NvidiaGpu>{} << 0 << u"No GPU detected"_qs
                                  << QStringList{u"INFO 🎮 GPU: No GPU detected"_qs};
    }
    void gpu_cases()
    {
        QFETCH(SystemFacts, info);
        QFETCH(QList<NvidiaGpu>, nvidia);
        QFETCH(int, score);
        QFETCH(QString, gpu_info);
        QFETCH(QStringList, lines);
        LogRecorder log;
        // The NVIDIA query is passed as a function, so the rows can supply its answer without a
        // tool on PATH.
        const GpuBenchmark g = benchmark_gpu(info, [nvidia] { return nvidia; }, log.sink());
        QCOMPARE(g.score, score);
        QCOMPARE(g.info, gpu_info);
        QCOMPARE(*log.lines, lines);
        // The details must be an empty object. A null value would compare as different and would
        // be written differently in a report.
        COMPARE_JSON(g.test_details, json::object());
    }

    void nvidia_query_failure_and_cancel()
    {
        LogRecorder log;
        // A query that times out costs the GPU points but not the benchmark: the exception's
        // message ends up in a warning and the score is 0.
        const GpuBenchmark g = benchmark_gpu(
            nvidia_machine(), []() -> QList<NvidiaGpu> { throw CommandTimeoutError(u"nvidia-smi timed out"_qs, 10); },
            log.sink());
        QCOMPARE(g.score, 0);
        QVERIFY(log.lines->contains(u"WARNING ⚠️ NVIDIA GPU test error: nvidia-smi timed out"_qs));
        // Cancelling the run is not a GPU problem: it ends the step.
        QVERIFY_THROWS_EXCEPTION(CommandCancelledError,
                                 benchmark_gpu(nvidia_machine(),
                                               []() -> QList<NvidiaGpu> { throw CommandCancelledError(u"cancelled"_qs); },
                                               log.sink()));
    }

    // Scores, level, estimate and recommendations over machine records (CPU score given).
    void machines_data()
    {
        // The three given scores are CPU, memory and storage. The GPU score is computed from the
        // record, then checked against its own column.
        QTest::addColumn<SystemFacts>("info");
        QTest::addColumn<Os>("os");
        QTest::addColumn<QList<int>>("cpu_memory_storage");
        QTest::addColumn<int>("gpu");
        QTest::addColumn<int>("global");
        QTest::addColumn<QString>("estimate");
        QTest::addColumn<QStringList>("recommendations");
        // Among these rows the "good" text ends the advice for totals from 70 up, and the
        // "limited" text for totals of 65 and below.
        const QString good = u"🎉 Good configuration for Velmora audio generation!"_qs;
        const QString limited = u"⚡ Performance limited - Consider upgrading GPU for faster audio generation"_qs;
        const QString slow_cpu = u"🔧 Slow CPU - Consider a more powerful processor (Intel i5+ or AMD Ryzen 5+)"_qs;
        const QString low_ram = u"💾 Insufficient RAM - 16GB+ recommended for large AI models"_qs;
        QTest::newRow("nvidia 8 GB, the worked example")
            << nvidia_machine() << Os::Linux << QList<int>{66, 79, 75} << 70 << 71
            << u"Audio generation: 2-5 minutes for 10sec sample (RTX 3060/laptop RTX)"_qs
            << QStringList{u"🎮 Excellent GPU - Fast generation times"_qs, good};
        // 30 + 25 + 8.75 + 10 = 73.75, so 73. The estimate follows the total and not the card,
        // which is why it matches the NVIDIA row above despite the weak GPU.
        QTest::newRow("amd without rocm")
            << amd_no_rocm() << Os::Linux << QList<int>{100, 100, 100} << 25 << 73
            << u"Audio generation: 2-5 minutes for 10sec sample (RTX 3060/laptop RTX)"_qs
            << QStringList{u"🎮 Low-end GPU detected - Expect very long generation times (20+ minutes)"_qs,
                           u"🔴 Install ROCm for AMD GPU acceleration (Linux recommended)"_qs, good};
        // 12 + 7.5 + 0 + 2 = 21.5, so 21. This row collects the CPU, memory and GPU advice
        // together and so fixes their order.
        QTest::newRow("cpu only linux")
            << cpu_linux() << Os::Linux << QList<int>{40, 30, 20} << 0 << 21
            << u"Audio generation: 30+ minutes for 10sec sample (CPU only - very slow)"_qs
            << QStringList{slow_cpu, low_ram,
                           u"🎮 No dedicated GPU detected - RTX 3060+ or RX 6600+ highly recommended"_qs, limited};
        // Full marks elsewhere still give just 65 without a GPU. The advice differs from Linux
        // because the Mac system is passed in.
        QTest::newRow("mac without metal")
            << cpu_mac() << Os::MacOs << QList<int>{100, 100, 100} << 0 << 65
            << u"Audio generation: 5-15 minutes for 10sec sample (GTX 1660/lower RTX)"_qs
            << QStringList{u"🍎 No GPU acceleration - Consider Mac with Apple Silicon (M1/M2/M3)"_qs,
                           u"🍎 Consider upgrading to macOS 12.3+ for Metal Performance Shaders"_qs, limited};
        // The 15 points for Metal add 5.25 to 65, and 70.25 is just enough for the "good" text.
        QTest::newRow("metal without runtime")
            << apple_m2() << Os::MacOs << QList<int>{100, 100, 100} << 15 << 70
            << u"Audio generation: 2-5 minutes for 10sec sample (RTX 3060/laptop RTX)"_qs
            << QStringList{u"🎮 Low-end GPU detected - Expect very long generation times (20+ minutes)"_qs, good};
        // 65 + 26.25 = 91.25, truncated to 91, which earns the fastest estimate in this table.
        QTest::newRow("rocm rx 6800")
            << rocm_6800() << Os::Linux << QList<int>{100, 100, 100} << 75 << 91
            << u"Audio generation: 30-60 seconds for 10sec sample (High-end RTX 4080+)"_qs
            << QStringList{u"🎮 Excellent GPU - Fast generation times"_qs, good};
        // 65 + 15.75 = 80.75, truncated to 80 and not rounded to 81.
        QTest::newRow("intel arc")
            << intel_arc() << Os::Linux << QList<int>{100, 100, 100} << 45 << 80
            << u"Audio generation: 1-2 minutes for 10sec sample (RTX 3070/4070 class)"_qs
            << QStringList{u"🎮 Entry-level GPU - Generation will be slow (5-15 minutes)"_qs, good};
        // 30 + 12.5 + 7 + 10 = 59.5, truncated to 59. A memory score of 50 still brings the RAM
        // advice, while 79 in the first row does not.
        QTest::newRow("intel integrated, little memory")
            << intel_uhd() << Os::Windows << QList<int>{100, 50, 100} << 20 << 59
            << u"Audio generation: 15-30 minutes for 10sec sample (Integrated/old GPU)"_qs
            << QStringList{low_ram, u"🎮 Low-end GPU detected - Expect very long generation times (20+ minutes)"_qs,
                           limited};
    }
    void machines()
    {
        QFETCH(SystemFacts, info);
        QFETCH(Os, os);
        QFETCH(QList<int>, cpu_memory_storage);
        QFETCH(int, gpu);
        QFETCH(int, global);
        QFETCH(QString, estimate);
        QFETCH(QStringList, recommendations);
        // The same card is offered for each row to serve the NVIDIA one. The log is dropped here
        // because gpu_cases checks it.
        const GpuBenchmark g = benchmark_gpu(
            info, [] { return gpus(u"NVIDIA GeForce RTX 3070"_qs, u"8192"_qs); }, [](const QString&, LogLevel) {});
        QCOMPARE(g.score, gpu);
        // The fields run CPU, memory, GPU, storage, global, so the third given score goes after
        // the GPU one. The global score is filled in on the next line.
        BenchmarkScores s{cpu_memory_storage[0], cpu_memory_storage[1], g.score, cpu_memory_storage[2], 0};
        s.global = global_score(s.cpu, s.memory, s.gpu, s.storage);
        QCOMPARE(s.global, global);
        QCOMPARE(performance_estimate(s, info), estimate);
        QCOMPARE(benchmark_recommendations(s, info, os), recommendations);
    }

    void mac_gpu_recommendations_and_estimates_data()
    {
        QTest::addColumn<int>("gpu");
        QTest::addColumn<int>("global");
        QTest::addColumn<QString>("recommendation");
        QTest::addColumn<QString>("estimate");
        // GPU scores of 95 and 65 select estimates written for Apple Silicon, although the total
        // of 99 alone would give another text.
        QTest::newRow("95") << 95 << 99 << u"🍎 Excellent Apple Silicon - Fast generation times"_qs
                            << u"Audio generation: 1-3 minutes for 10sec sample (Apple Silicon M2 Pro+)"_qs;
        QTest::newRow("65") << 65 << 99 << u"🎮 Good GPU - Decent generation times (1-5 minutes)"_qs
                            << u"Audio generation: 3-8 minutes for 10sec sample (Apple Silicon M1/M2)"_qs;
        // At 35 no Apple estimate applies and the total of 99 decides, so the estimate is the fast
        // one even though the advice warns of a slow GPU.
        QTest::newRow("35") << 35 << 99 << u"🍎 Entry-level Mac GPU - Generation will be slow (5-15 minutes)"_qs
                            << u"Audio generation: 30-60 seconds for 10sec sample (High-end RTX 4080+)"_qs;
    }
    void mac_gpu_recommendations_and_estimates()
    {
        QFETCH(int, gpu);
        QFETCH(int, global);
        QFETCH(QString, recommendation);
        QFETCH(QString, estimate);
        // The global score is set by hand, apart from the others, so the estimate can be tested
        // for pairs the weights would not produce.
        const BenchmarkScores s{100, 100, gpu, 100, global};
        // CPU and memory at 100 give no advice of their own, so the GPU advice comes first. With
        // an empty list value(0) gives an empty string and the comparison fails without a crash.
        QCOMPARE(benchmark_recommendations(s, apple_m2(), Os::MacOs).value(0), recommendation);
        QCOMPARE(performance_estimate(s, apple_m2()), estimate);
    }

    void report_matches_hand_written_fixture()
    {
        const SystemFacts info = fixture_machine();
        const BenchmarkOutcome o = fixture_outcome(info);
        const std::string text = benchmark_report_text(benchmark_report(info, o));
        // Compares raw bytes, so key order, indentation, number format and the final line end all
        // count. A deliberate change to the report means editing the fixture too.
        QCOMPARE(QByteArray::fromStdString(text), read_all(fixture(u"report_linux_nvidia.json"_qs)));
    }

    void report_parses_in_python()
    {
        QTemporaryDir dir;
        const QString path = dir.filePath(u"benchmark_results.json"_qs);
        const SystemFacts info = fixture_machine();
        write_benchmark_report(path, benchmark_report(info, fixture_outcome(info)));
        // Free storage is read back as the text 150.0, while the RAM size is a real number. The
        // keys must come in this order.
        QCOMPARE(python_reads(path),
                 u"timestamp,system_info,scores,performance_level,performance_estimate,recommendations,"
                 "hardware_details|AMD Ryzen™ 7 5800X — édition spéciale|None|16.0|✅ Very good|150.0"_qs);
        // Reads the hand-written file as well, which shows that it is valid JSON and agrees with
        // the generated report in these values.
        QCOMPARE(python_reads(fixture(u"report_linux_nvidia.json"_qs)), python_reads(path));
    }

    void report_keeps_mps_ready_and_unknown_storage()
    {
        BenchmarkOutcome o = fixture_outcome(apple_m2());
        // With no measured value the report must say "Unknown" and keep the key.
        o.free_storage_gb.reset();
        const QString text = QString::fromStdString(benchmark_report_text(benchmark_report(apple_m2(), o)));
        // The expected text includes the closing brace, so mps_ready must be the last key of its
        // section.
        QVERIFY(text.contains(u"    \"cuda_installed\": false,\n    \"mps_ready\": false\n  },"_qs));
        QVERIFY(text.contains(u"\"free_storage_gb\": \"Unknown\"\n"_qs));
        QVERIFY(!QString::fromStdString(benchmark_report_text(benchmark_report(cpu_linux(), o))).contains(u"mps_ready"_qs));
    }

    void step_rates_the_machine()
    {
        QTemporaryDir dir;
        QFile old(dir.filePath(u"benchmark_results.json"_qs));
        QVERIFY(old.open(QIODevice::WriteOnly));
        old.write(QByteArray(5000, 'x'));  // longer than the report: a rewrite must not leave a tail
        old.close();

        // A load of 0.125 is logged as 12.5%. The memory, GPU and storage scores are then known in
        // advance as 79, 70 and 75.
        Machine m(nvidia_machine(), Os::Linux, quint64(7.9 * gib + 1), VolumeSpace{500 * gib, 150 * gib},
                  gpus(u"NVIDIA GeForce RTX 3070"_qs, u"8192"_qs, 0.125));
        const json report = run_benchmark(*m.context, dir.path());
        const QString path = dir.filePath(u"benchmark_results.json"_qs);
        // The returned report and the file must hold the same data, so a caller can use either.
        COMPARE_JSON(json::parse(read_all(path).toStdString()), report);
        // Hidden files are counted too, so a temporary file left behind by the write would fail
        // this.
        QVERIFY(QDir(dir.path()).entryList(QDir::Files | QDir::Hidden).size() == 1);

        // The CPU time is really measured and differs from run to run, so its score is taken from
        // the report and the total and level are worked out from it.
        const int cpu = report["scores"]["cpu"].get<int>();
        const int global = global_score(cpu, 79, 70, 75);
        const PerformanceLevel level = performance_level(global);
        QStringList lines = m.lines();
        const QRegularExpression cpu_line(u"^INFO ⏱️ CPU time: (\\d+\\.\\d\\d)s$"_qs);
        // The third log line holds the measured time. Its shape is checked and its value compared
        // with the report, where the same text ends in "s".
        const auto match = cpu_line.match(lines.value(2));
        QVERIFY2(match.hasMatch(), qPrintable(lines.value(2)));
        QCOMPARE(QString::fromStdString(report["hardware_details"]["cpu_time"].get<std::string>()),
                 match.captured(1) + u's');
        // The measured time has been checked, so a fixed word takes its place and the whole log
        // can be compared in one go.
        lines[2] = u"CPU TIME"_qs;
        // The two lines with the total and the level are logged at the level's own severity, which
        // changes with the CPU score.
        const QString lvl = log_level_name(level.log_level);
        QStringList expected{
            u"INFO 🧪 Starting the performance benchmark..."_qs,
            u"INFO ⚡ CPU test in progress..."_qs,
            u"CPU TIME"_qs,
            u"INFO 💾 Memory test in progress..."_qs,
            u"INFO 💾 Available RAM: 7.9GB / 16.0GB"_qs,
            u"INFO 🎮 GPU testing in progress..."_qs,
            u"INFO 🟢 Testing NVIDIA CUDA GPU..."_qs,
            u"INFO PyTorch not available for CUDA test"_qs,
            u"INFO 🎮 Current GPU usage: 12.5%"_qs,
            u"INFO 🎮 GPU: NVIDIA GeForce RTX 3070 (8192MB VRAM)"_qs,
            u"INFO 💿 Storage test in progress..."_qs,
            u"INFO 💿 Free storage: 150.0GB / 500.0GB"_qs,
            u"INFO "_qs + QString(50, u'='),
            u"SUCCESS 📊 BENCHMARK RESULTS"_qs,
            u"INFO "_qs + QString(50, u'='),
            u"INFO 🔥 CPU Score: %1/100"_qs.arg(cpu),
            u"INFO 💾 Memory Score: 79/100"_qs,
            u"INFO 🎮 GPU Score: 70/100"_qs,
            u"INFO 💿 Storage Score: 75/100"_qs,
            u"INFO "_qs + QString(30, u'='),
            lvl + u" 🎯 Global Score: %1/100"_qs.arg(global),
            lvl + u" ⭐ Performance: "_qs + level.text,
            u"INFO ⚡ Estimate: "_qs + performance_estimate({cpu, 79, 70, 75, global}, nvidia_machine()),
            u"INFO "_qs + QString(30, u'='),
            u"INFO 💡 RECOMMENDATIONS:"_qs,
        };
        const QStringList recs = benchmark_recommendations({cpu, 79, 70, 75, global}, nvidia_machine(), Os::Linux);
        // Numbers start at 1. The two spaces are the separator after the level and a leading space
        // in the message itself.
        for (int i = 0; i < recs.size(); ++i)
            expected << u"INFO  %1. "_qs.arg(i + 1) + recs[i];
        expected << u"INFO "_qs + QString(50, u'=') << u"INFO 📋 Saved report: "_qs + path;
        QCOMPARE(lines, expected);

        // The clock is the real one, so just the shape of the time stamp can be checked.
        QVERIFY(QRegularExpression(u"^\\d{4}-\\d\\d-\\d\\d \\d\\d:\\d\\d:\\d\\d$"_qs)
                    .match(QString::fromStdString(report["timestamp"].get<std::string>()))
                    .hasMatch());
        COMPARE_JSON(report["system_info"], system_info_json(nvidia_machine()));
        // Compared with json("7.9"), a string: the report stores these sizes as formatted text,
        // and a number would not be equal.
        COMPARE_JSON(report["hardware_details"]["available_ram_gb"], json("7.9"));
        COMPARE_JSON(report["hardware_details"]["free_storage_gb"], json("150.0"));
        QVERIFY(python_reads(path).startsWith(u"timestamp,system_info,scores,"_qs));
    }

    void step_with_unmeasurable_volume_data()
    {
        // A volume can fail to be measured by giving no value or by throwing; both rows must end
        // in the same result.
        QTest::addColumn<bool>("throws");
        QTest::newRow("no answer") << false;
        QTest::newRow("error") << true;
    }
    void step_with_unmeasurable_volume()
    {
        QFETCH(bool, throws);
        QTemporaryDir dir;
        // The missing volume space covers the first row. The second replaces the function after
        // construction with one that throws.
        Machine m(cpu_linux(), Os::Linux, 10 * gib, std::nullopt);
        if (throws)
            m.context->benchmark_facts.volume_space = [](const QString&) -> std::optional<VolumeSpace> {
                throw VelmoraError(u"statvfs failed"_qs);
            };
        const json report = run_benchmark(*m.context, dir.path());
        // An unknown volume gets a middle score of 50, so it neither helps nor ruins the total,
        // while the report says "Unknown".
        COMPARE_JSON(report["scores"]["storage"], json(50));
        COMPARE_JSON(report["hardware_details"]["free_storage_gb"], json("Unknown"));
        COMPARE_JSON(report["scores"]["gpu"], json(0));
        QVERIFY(m.lines().contains(u"INFO 💿 Storage: Unable to determine"_qs));
        QVERIFY(m.lines().contains(u"INFO 💿 Storage Score: 50/100"_qs));
    }

    void unwritable_report_fails_the_step()
    {
        QTemporaryDir dir;
        // A folder where the report belongs: no rename can replace it, even for root.
        QVERIFY(QDir(dir.path()).mkdir(u"benchmark_results.json"_qs));
        // The machine itself is an ordinary one, so the blocked report path is the one cause of
        // failure.
        Machine m(cpu_linux());
        try {
            run_benchmark_func(*m.context, dir.path());
            QFAIL("the step succeeded");
        } catch (const VelmoraError& e) {
            // Just the start of the message is compared, because the rest is the reason for the
            // failure and may vary by system.
            QVERIFY2(e.message().startsWith(u"Cannot write the benchmark report "_qs
                                            + dir.filePath(u"benchmark_results.json"_qs) + u": "_qs),
                     qPrintable(e.message()));
        }
        // The results heading must not be logged when saving fails, so the report has to be
        // written before the results are shown.
        QVERIFY(!m.lines().contains(u"SUCCESS 📊 BENCHMARK RESULTS"_qs));
        // The blocking folder must be the sole entry left, which means the failed write removed
        // its temporary file.
        QCOMPARE(QDir(dir.path()).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot),
                 QStringList{u"benchmark_results.json"_qs});

        Machine missing(cpu_linux());
        // The folder does not exist, and the step must fail instead of creating it.
        QVERIFY_THROWS_EXCEPTION(VelmoraError, run_benchmark_func(*missing.context, dir.filePath(u"gone"_qs)));
    }

    void system_facts()
    {
        // These calls ask the real computer, so the test can check just that the numbers are
        // consistent with one another.
        const MemoryStatus memory = read_memory_status();
        QVERIFY(memory.total > 0);
        QVERIFY(memory.available > 0 && memory.available <= memory.total);

        QTemporaryDir dir;
        const auto space = measure_volume(dir.path());
        QVERIFY(space && space->total > 0 && space->free <= space->total);
        // A path that does not exist gives an empty result and not an exception.
        QVERIFY(!measure_volume(dir.filePath(u"not-there"_qs)));
    }

    void nvidia_query_runs_through_the_runner()
    {
        QTemporaryDir bin;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        // The temporary folder comes first, so the script there wins over a real nvidia-smi. The
        // system folders stay on the path for the shell.
        env.insert(u"PATH"_qs, bin.path() + u":/usr/bin:/bin"_qs);
        InstallContext context;
        // The changed PATH goes into the context, so the test process keeps its own environment.
        context.environment = env;

        write_script(bin.path(), u"nvidia-smi"_qs,
                     "echo 'NVIDIA GeForce RTX 3080, 10240, 37'\necho 'NVIDIA T400, 2048, 0'\n");
        const QList<NvidiaGpu> found = query_nvidia_through(context);
        QCOMPARE(found.size(), 2);
        QCOMPARE(found[0].name, u"NVIDIA GeForce RTX 3080"_qs);
        QCOMPARE(found[0].memory_total_mb, u"10240"_qs);
        // The tool prints the load as a percentage, 37, and the query turns it into the fraction
        // 0.37. Memory stays text, as the check above shows.
        QCOMPARE(found[0].load, 0.37);

        // Replaces the first script under the same name. Exit status 9 must surface as an
        // exception and not as an empty list, which would mean that no card is present.
        write_script(bin.path(), u"nvidia-smi"_qs, "echo 'NVIDIA-SMI has failed' >&2\nexit 9\n");
        QVERIFY_THROWS_EXCEPTION(CommandFailedError, query_nvidia_through(context));
    }
};

// Runs the tests with a core application and no GUI, so no display is needed. The class is defined
// in a source file, so its generated meta-object code has to be included after it.
QTEST_GUILESS_MAIN(TestBenchmark)
#include "test_benchmark.moc"
