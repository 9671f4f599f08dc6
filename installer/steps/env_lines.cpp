/*
 * Builds the text lines of the server's .env without touching the disk. The device comes from the
 * machine's flags, and the values that vary, the model path and the device, pass through env_value
 * so that the server reads back exactly what was meant.
 */
#include "installer/steps/env_lines.h"

QString torch_device(const SystemFacts& system_info)
{
    // The order decides when several flags are set: CUDA, then MPS, then ROCm, else the processor.
    if (system_info.cuda_available)
        return QStringLiteral("cuda");
    if (system_info.mps_available)
        return QStringLiteral("mps");
    if (system_info.rocm_available)
        return QStringLiteral("cuda");
    return QStringLiteral("cpu");
}

// Backslashes alone do not call for quotes, as a bare value keeps them: C:\models stays as it is,
// while C:\it's becomes "C:\\it's", its backslash doubled because double quotes bring escapes into
// play. An empty value becomes "".
QString env_value(const QString& value)
{
    // Bare, python-dotenv ends a value at a line break, cuts it at " #", strips blanks at its
    // ends, takes a leading quote as quoting and expands "${NAME}".
    const bool plain = !value.isEmpty() && !value.front().isSpace() && !value.back().isSpace()
                       && !value.contains(u'#') && !value.contains(u'\'') && !value.contains(u'"')
                       && !value.contains(u'$') && !value.contains(u'\n') && !value.contains(u'\r')
                       && !value.contains(u'\t');
    if (plain)
        return value;
    QString quoted;
    quoted.reserve(value.size() + 8);
    for (qsizetype i = 0; i < value.size(); ++i) {
        const QChar c = value.at(i);
        switch (c.unicode()) {
        case u'\\': quoted += u"\\\\"_qs; break;
        case u'"': quoted += u"\\\""_qs; break;
        case u'\n': quoted += u"\\n"_qs; break;
        case u'\r': quoted += u"\\r"_qs; break;
        case u'\t': quoted += u"\\t"_qs; break;
        case u'$':
            // No escape stops the expansion; "${:-$}" expands to "$", as no variable has an
            // empty name.
            quoted += i + 1 < value.size() && value.at(i + 1) == u'{' ? u"${:-$}"_qs : u"$"_qs;
            break;
        default: quoted += c;
        }
    }
    return u'"' + quoted + u'"';
}

QStringList env_file_lines(Os os, const QString& install_dir, const QString& device)
{
    // Only the folder is converted, before the model's part is added: on Windows C:/App gives
    // C:\App/models/gemma-3-4b-it.gguf.
    QString folder = install_dir;
    if (os == Os::Windows)
        folder.replace(u'/', u'\\');
    return {QStringLiteral("ZENDREL_API_KEYS=api keys separated by commas"),
            u"LLM_MODEL_PATH="_qs + env_value(folder + u"/models/gemma-3-4b-it.gguf"_qs),
            QStringLiteral("ENVIRONMENT=dev"),
            QStringLiteral("HOST=127.0.0.1"),
            QStringLiteral("PORT=8000"),
            QStringLiteral("AUDIO_MODEL=stabilityai/stable-audio-open-1.0"),
            u"TORCH_DEVICE="_qs + env_value(device)};
}
