#include "installer/detection/hardware_profile.h"

#include "core/errors.h"
#include "core/nvidia_query.h"
#include "installer/detection/gpu_parsers.h"
#include "installer/detection/prerequisites.h"
#include "installer/platform/process_runner.h"

#include <QFileInfo>

#include <cmath>

namespace {

using json = nlohmann::ordered_json;

constexpr double gib = 1073741824.0;
constexpr double system_profiler_timeout = 15;
constexpr double wmic_amd_timeout = 10;
constexpr double short_timeout = 5;
constexpr int nvidia_timeout_ms = 5000;

std::string utf8(const QString& text)
{
    return text.toStdString();
}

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
        if (result.exit_status != 0)
            return std::nullopt;
        return result;
    } catch (const CommandNotFoundError&) {
    } catch (const CommandTimeoutError&) {
    } catch (const CommandFailedError&) {
    }
    return std::nullopt;
}

int version_part(const QString& version, const QString& part)
{
    bool ok = false;
    const int value = part.trimmed().toInt(&ok);
    if (!ok)
        throw VelmoraError(QStringLiteral("invalid macOS version: '") + version + u'\'');
    return value;
}

void detect_metal(json& info, const SystemFacts& facts, const LogSink& log)
{
    try {
        const QString version = facts.macos_product_version;
        if (version.isEmpty())
            return;
        const QStringList parts = version.split(u'.');
        const int major = version_part(version, parts[0]);
        const int minor = parts.size() > 1 ? version_part(version, parts[1]) : 0;
        if (major >= 13 || (major == 12 && minor >= 3)) {
            const CommandResult result = safe_subprocess_run(
                {QStringLiteral("system_profiler"), QStringLiteral("SPDisplaysDataType")},
                captured(system_profiler_timeout));
            if (result.exit_status != 0)
                return;
            const auto gpu =
                parse_system_profiler_displays(result.stdout_text, info["ram_gb"].get<double>());
            if (!gpu)
                return;
            info["gpu"] = utf8(gpu->display_name);
            info["gpu_type"] = utf8(gpu->type);
            info["mps_available"] = true;
            info["recommended_install"] = "mps";
            info["gpu_list"].push_back(json{{"name", utf8(gpu->name)},
                                            {"memory_mb", gpu->memory_mb},
                                            {"type", utf8(gpu->type)},
                                            {"unified_memory", gpu->unified_memory}});
        } else {
            log(QStringLiteral("macOS ") + version
                    + QStringLiteral(" trop ancien pour MPS (nécessite 12.3+)"),
                LogLevel::Info);
        }
        // No GPU tensor runtime lives in this process, so nothing can confirm Metal beyond
        // what system_profiler said.
    } catch (const std::exception& e) {
        log(QStringLiteral("Erreur détection macOS Metal: ") + message_of(e), LogLevel::Warning);
    }
}

// The memory as nvidia-smi printed it; unknown ("[N/A]") counts as 0.
json memory_number(const QString& text)
{
    bool ok = false;
    const qint64 whole = text.toLongLong(&ok);
    if (ok)
        return whole;
    const double real = text.toDouble(&ok);
    if (ok && std::isfinite(real))
        return real;
    return 0;
}

void detect_nvidia(json& info)
{
    QList<NvidiaGpu> gpus;
    try {
        gpus = query_nvidia_gpus(nvidia_timeout_ms);
    } catch (...) {
        return;
    }
    if (gpus.isEmpty())
        return;
    const NvidiaGpu& gpu = gpus.first();
    // An unknown memory is left out of the name rather than shown as "([N/A]MB)".
    bool memory_known = false;
    gpu.memory_total_mb.toDouble(&memory_known);
    info["gpu"] = utf8(memory_known ? gpu.name + QStringLiteral(" (") + gpu.memory_total_mb + QStringLiteral("MB)")
                                    : gpu.name);
    info["cuda_available"] = true;
    info["gpu_type"] = "nvidia";
    info["recommended_install"] = "cuda";
    info["gpu_list"].push_back(json{{"name", utf8(gpu.name)},
                                    {"memory_mb", memory_number(gpu.memory_total_mb)},
                                    {"type", "nvidia"}});
}

std::optional<json> find_amd_gpu(Os os)
{
    auto entry = [](const QString& name, qint64 memory_mb, const char* via) {
        return json{{"name", utf8(name)}, {"memory_mb", memory_mb}, {"type", "amd"},
                    {"detected_via", via}};
    };
    if (const auto smi = run_query({QStringLiteral("rocm-smi"), QStringLiteral("--showproductname")},
                                   short_timeout)) {
        if (const auto name = parse_rocm_smi_product_name(smi->stdout_text))
            return entry(*name, 0, "rocm-smi");
    }
    if (os == Os::Windows) {
        const auto wmic = run_query({QStringLiteral("wmic"), QStringLiteral("path"),
                                     QStringLiteral("win32_VideoController"), QStringLiteral("get"),
                                     QStringLiteral("name,AdapterRAM"), QStringLiteral("/format:csv")},
                                    wmic_amd_timeout);
        if (wmic) {
            if (const auto gpu = parse_wmic_amd_csv(wmic->stdout_text))
                return entry(gpu->name, gpu->memory_mb, "wmic");
        }
        return std::nullopt;
    }
    if (const auto lspci = run_query({QStringLiteral("lspci"), QStringLiteral("-nn")}, short_timeout)) {
        if (const auto name = parse_lspci_nn_amd(lspci->stdout_text))
            return entry(*name, 0, "lspci");
    }
    return std::nullopt;
}

void detect_amd(json& info, const InstallerHost& host)
{
    const std::optional<json> gpu = find_amd_gpu(host.os);
    if (!gpu)
        return;
    info["gpu_type"] = "amd";
    info["gpu_list"] = json::array({*gpu});
    const qint64 memory = (*gpu)["memory_mb"].get<qint64>();
    QString shown = QString::fromStdString((*gpu)["name"].get<std::string>());
    if (memory > 0)
        shown += QStringLiteral(" (") + QString::number(memory) + QStringLiteral("MB)");
    info["gpu"] = utf8(shown);
    const bool rocm = rocm_present(host.rocm_folders, host.environment);
    info["rocm_available"] = rocm;
    if (rocm)
        info["recommended_install"] = "rocm";
}

void detect_intel(json& info, Os os)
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
        info["gpu"] = utf8(gpu->gpu);
        info["gpu_type"] = utf8(gpu->type);
    } catch (...) {
        // The Intel stage only ever adds a name; it may fail quietly.
    }
}

}  // namespace

bool rocm_present(const QStringList& folders, const QProcessEnvironment& environment)
{
    try {
        for (const QString& folder : folders) {
            if (QFileInfo::exists(folder))
                return true;
        }
        for (const char* tool : {"rocm-smi", "rocminfo", "hipcc"}) {
            try {
                const CommandResult r = safe_subprocess_run(
                    {QString::fromLatin1(tool), QStringLiteral("--version")}, captured(short_timeout));
                if (r.exit_status == 0)
                    return true;
            } catch (...) {
            }
        }
        for (const char* name : {"ROCM_PATH", "HIP_PATH", "ROCM_HOME", "ROCM_ROOT"}) {
            if (!environment.value(QString::fromLatin1(name)).isEmpty())
                return true;
        }
    } catch (...) {
    }
    return false;
}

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

SystemInfo get_system_info(const InstallerHost& host, const LogSink& log)
{
    const SystemFacts facts = host.read_system_facts();
    json info;
    info["os"] = utf8(facts.system + u' ' + facts.release);
    info["cpu"] = utf8(facts.processor);
    info["cpu_cores"] = facts.physical_cores ? json(*facts.physical_cores) : json(nullptr);
    info["cpu_threads"] = facts.logical_cores;
    info["ram_gb"] = std::round(double(facts.memory_total) / gib * 10.0) / 10.0;
    info["gpu"] = "None";
    info["cuda_available"] = false;
    info["rocm_available"] = false;
    info["mps_available"] = false;
    info["gpu_type"] = "cpu";
    info["gpu_list"] = json::array();
    info["recommended_install"] = "cpu";

    if (host.os == Os::MacOs)
        detect_metal(info, facts, log);
    if (!info["mps_available"].get<bool>())
        detect_nvidia(info);
    if (!info["cuda_available"].get<bool>() && !info["mps_available"].get<bool>())
        detect_amd(info, host);
    if (info["gpu_type"] == "cpu")
        detect_intel(info, host.os);

    info["cuda_installed"] =
        info["cuda_available"].get<bool>() ? check_cuda_installed(host.cuda_toolkit_folders) : false;
    if (host.os == Os::MacOs && info["mps_available"].get<bool>())
        info["mps_ready"] = false;  // no GPU tensor runtime in this process to confirm it
    return info;
}

QString info_text(const SystemInfo& info, const char* key)
{
    const auto it = info.find(key);
    if (it == info.end() || !it->is_string())
        return {};
    return QString::fromStdString(it->get<std::string>());
}

bool info_flag(const SystemInfo& info, const char* key)
{
    const auto it = info.find(key);
    return it != info.end() && it->is_boolean() && it->get<bool>();
}
