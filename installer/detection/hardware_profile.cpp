/*
 * Fills one SystemFacts from the host's OS facts and then from a chain of GPU stages that run
 * external tools and hand their output to the parsers. The stages share that object: the flags and
 * the GPU type set by one decide whether the next runs, so their order matters. A tool that is
 * absent, too slow or unsuccessful mostly counts as nothing found, which lets the chain go on. The
 * checks for an installed CUDA or ROCm come after a matching GPU is found.
 */
#include "installer/detection/hardware_profile.h"

#include "core/errors.h"
#include "core/nvidia_query.h"
#include "installer/detection/gpu_parsers.h"
#include "installer/detection/prerequisites.h"
#include "installer/platform/process_runner.h"

#include <QFileInfo>

#include <cmath>

namespace {

constexpr double gib = 1073741824.0;
constexpr double system_profiler_timeout = 15;
constexpr double wmic_amd_timeout = 10;
constexpr double short_timeout = 5;
constexpr int nvidia_timeout_ms = 5000;

// The output must be captured, as the parsers read it from stdout_text. The time limit keeps a
// hanging tool from blocking the detection.
RunOptions captured(double timeout_seconds)
{
    RunOptions options;
    options.capture = true;
    options.timeout_seconds = timeout_seconds;
    return options;
}

// The three ways a query tool can fail to answer, which mean "nothing found". Anything else
// (a tool that exists but cannot be started) is left to the caller.
std::optional<CommandResult> run_query(const QStringList& command, double timeout_seconds)
{
    try {
        CommandResult result = safe_subprocess_run(command, captured(timeout_seconds));
        // A tool that ran but reported failure counts as no answer, so callers parse only the
        // output of a successful run.
        if (result.exit_status != 0)
            return std::nullopt;
        return result;
    } catch (const CommandNotFoundError&) {
    } catch (const CommandTimeoutError&) {
    } catch (const CommandFailedError&) {
    }
    return std::nullopt;
}

// A part that is not a number makes the whole version invalid instead of counting as 0, which
// could pass for a real but old release.
int version_part(const QString& version, const QString& part)
{
    bool ok = false;
    const int value = part.trimmed().toInt(&ok);
    if (!ok)
        throw VelmoraError(QStringLiteral("invalid macOS version: '") + version + u'\'');
    return value;
}

// Finding any known chipset sets mps_available, also for an Intel Mac, and that flag keeps the
// NVIDIA and AMD stages from running. All other ways out leave the facts untouched, so those
// stages get their turn.
void detect_metal(SystemFacts& info, const OsFacts& facts, const LogSink& log)
{
    try {
        const QString version = facts.macos_product_version;
        if (version.isEmpty())
            return;
        const QStringList parts = version.split(u'.');
        const int major = version_part(version, parts[0]);
        // A version without a second part, such as "13", has the minor number 0.
        const int minor = parts.size() > 1 ? version_part(version, parts[1]) : 0;
        // The minor number matters only for 12: "12.3.1" and "13.0" pass, while "12.2" and "11.7"
        // get the notice below.
        if (major >= 13 || (major == 12 && minor >= 3)) {
            // Called directly rather than through run_query, so that a missing tool or a timeout
            // throws and is logged below instead of passing in silence.
            const CommandResult result = safe_subprocess_run(
                {QStringLiteral("system_profiler"), QStringLiteral("SPDisplaysDataType")},
                captured(system_profiler_timeout));
            if (result.exit_status != 0)
                return;
            const auto gpu = parse_system_profiler_displays(result.stdout_text, info.ram_gb);
            if (!gpu)
                return;
            info.gpu = gpu->display_name;
            info.gpu_type = gpu->type;
            info.mps_available = true;
            info.gpu_list.append(GpuDevice{gpu->name, double(gpu->memory_mb), gpu->type,
                                           gpu->unified_memory, QString()});
        } else {
            log(QStringLiteral("macOS ") + version
                    + QStringLiteral(" trop ancien pour MPS (nécessite 12.3+)"),
                LogLevel::Info);
        }
        // No GPU tensor runtime lives in this process, so nothing can confirm Metal beyond
        // what system_profiler said.
    } catch (const std::exception& e) {
        // The error ends this stage only; get_system_facts goes on with the next one.
        log(QStringLiteral("Erreur détection macOS Metal: ") + message_of(e), LogLevel::Warning);
    }
}

// The memory as nvidia-smi printed it; unknown ("[N/A]") counts as 0.
double memory_number(const QString& text)
{
    bool ok = false;
    const double value = text.toDouble(&ok);
    return ok && std::isfinite(value) ? value : 0.0;
}

void detect_nvidia(SystemFacts& info)
{
    QList<NvidiaGpu> gpus;
    try {
        gpus = query_nvidia_gpus(nvidia_timeout_ms);
    } catch (...) {
        // Any failure, of whatever type, means no NVIDIA GPU here, and the AMD stage follows.
        return;
    }
    if (gpus.isEmpty())
        return;
    // Only the first GPU is described, and it is also the only one added to gpu_list.
    const NvidiaGpu& gpu = gpus.first();
    // An unknown memory is left out of the name rather than shown as "([N/A]MB)".
    bool memory_known = false;
    gpu.memory_total_mb.toDouble(&memory_known);
    // The size is shown as the tool printed it: "12288" gives "RTX 3060 (12288MB)".
    info.gpu = memory_known ? gpu.name + QStringLiteral(" (") + gpu.memory_total_mb + QStringLiteral("MB)")
                            : gpu.name;
    // Says that a GPU answered, not that the toolkit is there; get_system_facts checks that
    // separately as cuda_installed.
    info.cuda_available = true;
    info.gpu_type = GpuType::Nvidia;
    info.gpu_list.append(GpuDevice{gpu.name, memory_number(gpu.memory_total_mb), GpuType::Nvidia, {}, {}});
}

// Tries the tools in turn and records in the entry which one named the GPU. Only wmic gives a
// memory size; the other two leave it at 0.
std::optional<GpuDevice> find_amd_gpu(Os os)
{
    auto entry = [](const QString& name, qint64 memory_mb, const QString& via) {
        return GpuDevice{name, double(memory_mb), GpuType::Amd, std::nullopt, via};
    };
    // Asked first on every system. An answer that names no product does not end the search: the
    // system's own tool is asked next.
    if (const auto smi = run_query({QStringLiteral("rocm-smi"), QStringLiteral("--showproductname")},
                                   short_timeout)) {
        if (const auto name = parse_rocm_smi_product_name(smi->stdout_text))
            return entry(*name, 0, QStringLiteral("rocm-smi"));
    }
    if (os == Os::Windows) {
        const auto wmic = run_query({QStringLiteral("wmic"), QStringLiteral("path"),
                                     QStringLiteral("win32_VideoController"), QStringLiteral("get"),
                                     QStringLiteral("name,AdapterRAM"), QStringLiteral("/format:csv")},
                                    wmic_amd_timeout);
        if (wmic) {
            if (const auto gpu = parse_wmic_amd_csv(wmic->stdout_text))
                return entry(gpu->name, gpu->memory_mb, QStringLiteral("wmic"));
        }
        // Ends the search on Windows, so lspci is run only on the other systems.
        return std::nullopt;
    }
    if (const auto lspci = run_query({QStringLiteral("lspci"), QStringLiteral("-nn")}, short_timeout)) {
        if (const auto name = parse_lspci_nn_amd(lspci->stdout_text))
            return entry(*name, 0, QStringLiteral("lspci"));
    }
    return std::nullopt;
}

// Unlike the other stages this one catches nothing: an exception that run_query lets through
// leaves get_system_facts too.
void detect_amd(SystemFacts& info, const InstallerHost& host)
{
    const std::optional<GpuDevice> gpu = find_amd_gpu(host.os);
    if (!gpu)
        return;
    info.gpu_type = GpuType::Amd;
    info.gpu_list = {*gpu};
    info.gpu = gpu->name;
    // An unknown size is left out of the name; a known one is added, as in "Radeon RX 580
    // (4095MB)".
    if (gpu->memory_mb > 0)
        info.gpu += QStringLiteral(" (") + QString::number(qint64(gpu->memory_mb)) + QStringLiteral("MB)");
    info.rocm_available = rocm_present(host.rocm_folders, host.environment);
}

// Sets the name and the type but adds no entry to gpu_list, so code that reads only the list does
// not see an Intel GPU found here.
void detect_intel(SystemFacts& info, Os os)
{
    try {
        std::optional<IntelGpuReading> gpu;
        if (os == Os::Windows) {
            const auto wmic = run_query({QStringLiteral("wmic"), QStringLiteral("path"),
                                         QStringLiteral("win32_VideoController"),
                                         QStringLiteral("get"), QStringLiteral("name")},
                                        short_timeout);
            if (wmic)
                gpu = parse_wmic_intel(wmic->stdout_text);
        } else {
            if (const auto lspci = run_query({QStringLiteral("lspci")}, short_timeout))
                gpu = parse_lspci_intel(lspci->stdout_text);
        }
        if (!gpu)
            return;
        info.gpu = gpu->gpu;
        info.gpu_type = gpu->type;
    } catch (...) {
        // The Intel stage only ever adds a name; it may fail quietly.
    }
}

}  // namespace

// Goes from the cheapest test to the dearer ones: a folder that exists spares starting any
// program. When no test succeeds, or one throws outside the inner handler, the answer is false.
bool rocm_present(const QStringList& folders, const QProcessEnvironment& environment)
{
    try {
        for (const QString& folder : folders) {
            if (QFileInfo::exists(folder))
                return true;
        }
        for (const char* tool : {"rocm-smi", "rocminfo", "hipcc"}) {
            // Each tool has its own handler, so one that is missing or hangs does not keep the
            // next from being tried. With 5 seconds for each, three hanging tools take about 15
            // seconds.
            try {
                const CommandResult r = safe_subprocess_run(
                    {QString::fromLatin1(tool), QStringLiteral("--version")}, captured(short_timeout));
                if (r.exit_status == 0)
                    return true;
            } catch (...) {
            }
        }
        for (const char* name : {"ROCM_PATH", "HIP_PATH", "ROCM_HOME", "ROCM_ROOT"}) {
            // A variable that is set but empty does not count.
            if (!environment.value(QString::fromLatin1(name)).isEmpty())
                return true;
        }
    } catch (...) {
    }
    return false;
}

// The folders are looked at when nvcc exits with an error or throws a VelmoraError. Any other
// exception reaches the outer handler, skips the folders and gives false.
bool check_cuda_installed(const QStringList& toolkit_folders)
{
    try {
        try {
            const RunOptions options = captured(prerequisite_timeout_seconds);
            if (safe_subprocess_run({QStringLiteral("nvcc"), QStringLiteral("--version")}, options)
                    .exit_status
                == 0)
                return true;
        } catch (const VelmoraError&) {
            // Not installed or not runnable: the toolkit folders may still tell.
        }
        for (const QString& folder : toolkit_folders) {
            if (QFileInfo::exists(folder))
                return true;
        }
    } catch (...) {
    }
    return false;
}

SystemFacts get_system_facts(const InstallerHost& host, const LogSink& log)
{
    const OsFacts facts = host.read_os_facts();
    SystemFacts info;
    info.os = facts.system + u' ' + facts.release;
    info.cpu = facts.processor;
    info.cpu_cores = facts.physical_cores;
    info.cpu_threads = facts.logical_cores;
    // Bytes to GiB with one decimal: 16500000000 / 1073741824 = 15.37, times 10 and rounded 154,
    // so 15.4. It must be set before detect_metal, which derives the memory of an Apple chipset
    // from it.
    info.ram_gb = std::round(double(facts.memory_total) / gib * 10.0) / 10.0;

    if (host.os == Os::MacOs)
        detect_metal(info, facts, log);
    // Asks for the flag and not for the system, so a Mac on which Metal was not found still goes
    // through the later stages.
    if (!info.mps_available)
        detect_nvidia(info);
    if (!info.cuda_available && !info.mps_available)
        detect_amd(info, host);
    // No stage sets Cpu, so this value means that none of the earlier ones found a GPU.
    if (info.gpu_type == GpuType::Cpu)
        detect_intel(info, host.os);

    // The GPU is tested first, so nvcc is not started on a machine without an NVIDIA GPU.
    info.cuda_installed = info.cuda_available && check_cuda_installed(host.cuda_toolkit_folders);
    if (host.os == Os::MacOs && info.mps_available)
        info.mps_ready = false;  // no GPU tensor runtime in this process to confirm it
    return info;
}
