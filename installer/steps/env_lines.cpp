#include "installer/steps/env_lines.h"

QString torch_device(const SystemInfo& system_info)
{
    if (info_flag(system_info, "cuda_available"))
        return QStringLiteral("cuda");
    if (info_flag(system_info, "mps_available"))
        return QStringLiteral("mps");
    if (info_flag(system_info, "rocm_available"))
        return QStringLiteral("cuda");
    return QStringLiteral("cpu");
}

QStringList env_file_lines(Os os, const QString& install_dir, const QString& device)
{
    QString folder = install_dir;
    if (os == Os::Windows)
        folder.replace(u'/', u'\\');
    return {QStringLiteral("ZENDREL_API_KEYS=api keys separated by commas"),
            u"LLM_MODEL_PATH="_qs + folder + u"/models/gemma-3-4b-it.gguf"_qs,
            QStringLiteral("ENVIRONMENT=dev"),
            QStringLiteral("HOST=127.0.0.1"),
            QStringLiteral("PORT=8000"),
            QStringLiteral("AUDIO_MODEL=stabilityai/stable-audio-open-1.0"),
            u"TORCH_DEVICE="_qs + device};
}
