/*
 * Turns detection results into fixed names: a GPU type into its report name, and the availability
 * flags into the one build to recommend.
 */
#include "installer/detection/system_facts.h"

QString gpu_type_name(GpuType type)
{
    switch (type) {
    case GpuType::Cpu: return QStringLiteral("cpu");
    case GpuType::Nvidia: return QStringLiteral("nvidia");
    case GpuType::Amd: return QStringLiteral("amd");
    case GpuType::AppleMetal: return QStringLiteral("apple_metal");
    case GpuType::IntelMetal: return QStringLiteral("intel_metal");
    case GpuType::IntelArc: return QStringLiteral("intel_arc");
    case GpuType::IntelIntegrated: return QStringLiteral("intel_integrated");
    }
    // Reached only by a value outside the enumerators; leaving out a default case lets the
    // compiler warn when a new type has no name.
    return QStringLiteral("cpu");
}

QString SystemFacts::recommended_install() const
{
    // The first flag set wins: with cuda_available and rocm_available both on, the answer is
    // "cuda".
    if (cuda_available)
        return QStringLiteral("cuda");
    if (mps_available)
        return QStringLiteral("mps");
    if (rocm_available)
        return QStringLiteral("rocm");
    return QStringLiteral("cpu");
}
