/*
 * Holds the fixed knowledge of the plugin installation: where a build may leave its bundle, what a
 * bundle looks like on each system, and the wording of log lines. The functions touch no files and
 * keep no state; callers pass in what they found, such as a size or whether a folder exists, and
 * log the level and text they get back.
 */
#include "installer/steps/plugin_install_rules.h"

// Paths are relative to the build folder, and the empty one stands for that folder itself. Order
// matters: matches are collected in this order and the first bundle folder is installed.
QStringList vst_bundle_locations()
{
    return {
        QString(),
        u"VST3"_qs,
        u"Release/VST3"_qs,
        u"RelWithDebInfo/VST3"_qs,
        u"Debug/VST3"_qs,
        u"Velmora_artefacts/Release/VST3"_qs,
        u"Velmora_artefacts/VST3"_qs,
        u"VelmoraVST_artefacts/Release/VST3"_qs,
        u"VelmoraVST_artefacts/VST3"_qs,
        u"VelmoraVST_artefacts/Release/VST3/Velmora.vst3/Contents/x86_64-win"_qs,
        u"VelmoraVST_artefacts/Release/VST3/Velmora.vst3/Contents/MacOS"_qs,
        u"VelmoraVST_artefacts/Release/VST3/Velmora.vst3/Contents/x86_64-linux"_qs,
    };
}

// Gives "['a', 'b']" for a and b, and "[]" for an empty list. Quotes inside an item are not
// escaped, so the result is for reading only.
QString log_list(const QStringList& items)
{
    QStringList quoted;
    for (const QString& item : items)
        quoted << u'\'' + item + u'\'';
    return u'[' + quoted.join(u", "_qs) + u']';
}

QString log_flag(bool value)
{
    return value ? u"True"_qs : u"False"_qs;
}

// The last part of each path also appears in the list in bundle_file_mode; a new system needs an
// entry in both, or its binaries get 0644.
QString bundle_binary_folder(Os os)
{
    switch (os) {
    case Os::MacOs: return u"Contents/MacOS"_qs;
    case Os::Linux: return u"Contents/x86_64-linux"_qs;
    default: return u"Contents/x86_64-win"_qs;
    }
}

StepLogLine bundle_structure_line(Os os, bool binary_folder_present)
{
    switch (os) {
    case Os::MacOs:
        return binary_folder_present
                   ? StepLogLine{LogLevel::Info, u"✅ macOS VST3 bundle structure verified"_qs}
                   : StepLogLine{LogLevel::Warning, u"⚠️ macOS VST3 bundle missing MacOS binary"_qs};
    case Os::Linux:
        return binary_folder_present
                   ? StepLogLine{LogLevel::Info, u"✅ Linux VST3 bundle structure verified"_qs}
                   : StepLogLine{LogLevel::Warning, u"⚠️ Linux VST3 bundle missing x86_64-linux binary"_qs};
    default:
        return binary_folder_present
                   ? StepLogLine{LogLevel::Info, u"✅ Windows VST3 bundle structure verified"_qs}
                   : StepLogLine{LogLevel::Warning, u"⚠️ Windows VST3 bundle missing x86_64-win binary"_qs};
    }
}

StepLogLine vst_file_size_line(qint64 size)
{
    // A real single-file plugin is far larger; anything this small is a stub or a broken build.
    constexpr qint64 smallest_plausible = 1024;
    // The limit itself still counts as too small: 1024 bytes give the warning, 1025 the normal
    // line.
    if (size > smallest_plausible)
        return {LogLevel::Info, u"✅ VST3 file verified (%1 bytes)"_qs.arg(size)};
    return {LogLevel::Warning, u"⚠️ VST3 file seems too small (%1 bytes)"_qs.arg(size)};
}

QList<StepLogLine> vst_permission_advice(Os os)
{
    if (os == Os::Windows)
        return {
            {LogLevel::Warning, u"This usually happens when targeting system VST folders (Program Files)."_qs},
            {LogLevel::Info, u"Solutions:"_qs},
            {LogLevel::Info, u"  1. Run installer as administrator"_qs},
            {LogLevel::Info, u"  2. Choose user VST3 folder: %APPDATA%/VST3"_qs},
            {LogLevel::Info, u"  3. Close your DAW and try again"_qs},
        };
    if (os == Os::MacOs)
        return {
            {LogLevel::Warning, u"macOS permission issue. Solutions:"_qs},
            {LogLevel::Info, u"  1. Try user VST3 folder: ~/Library/Audio/Plug-Ins/VST3"_qs},
            {LogLevel::Info, u"  2. Run with sudo (not recommended)"_qs},
            {LogLevel::Info, u"  3. Check System Preferences > Security & Privacy"_qs},
        };
    return {
        {LogLevel::Warning, u"Linux permission issue. Solutions:"_qs},
        {LogLevel::Info, u"  1. Try user VST3 folder: ~/.vst3"_qs},
        {LogLevel::Info, u"  2. Run with sudo"_qs},
        {LogLevel::Info, u"  3. Check directory ownership"_qs},
    };
}

// The name is looked for anywhere in the folder's path, with case, so folders below a binary
// folder count as well. A file in Velmora.vst3/Contents/MacOS gets 0755; one in
// Velmora.vst3/Contents/Resources gets 0644, unless a folder further up carries one of the names.
int bundle_file_mode(const QString& holding_folder)
{
    for (const char* binary : {"MacOS", "x86_64-linux", "x86_64-win"}) {
        if (holding_folder.contains(QLatin1String(binary)))
            return 0755;
    }
    return 0644;
}
