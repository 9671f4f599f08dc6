/*
 * Holds the commands, package lists and texts for the plugin build as plain values, so nothing
 * here starts a process or touches the disk. The caller picks a package manager from the list,
 * runs the commands in the build folder and logs the lines. What differs between systems is
 * decided by the Os argument. The two manual texts, one for the log and one for a file, share the
 * releases address and should be changed together.
 */
#include "installer/steps/plugin_build_rules.h"

#include "installer/steps/git_calls.h"

namespace {

QString rule_line()
{
    return QString(60, u'=');
}

}  // namespace

// Order is preference, as the caller takes the first whose program is found. The list is built on
// the first call and never changes, so references and pointers into it stay valid. Package names
// differ by distribution, and one the manager does not know can make the whole install command
// fail.
const QList<LinuxPackageManager>& linux_package_managers()
{
    static const QList<LinuxPackageManager> managers = {
        {u"apt-get"_qs,
         {u"sudo"_qs, u"apt-get"_qs, u"install"_qs, u"-y"_qs},
         {u"libasound2-dev"_qs, u"libx11-dev"_qs, u"libxext-dev"_qs, u"libxrandr-dev"_qs,
          u"libxcomposite-dev"_qs, u"libxinerama-dev"_qs, u"libxcursor-dev"_qs, u"libfreetype6-dev"_qs,
          u"libfontconfig1-dev"_qs, u"libgtk-3-dev"_qs, u"libwebkit2gtk-4.1-dev"_qs,
          u"libcurl4-openssl-dev"_qs},
         u"Ubuntu/Debian dependencies installed"_qs},
        {u"dnf"_qs,
         {u"sudo"_qs, u"dnf"_qs, u"install"_qs, u"-y"_qs},
         {u"alsa-lib-devel"_qs, u"libX11-devel"_qs, u"libXext-devel"_qs, u"libXrandr-devel"_qs,
          u"libXcomposite-devel"_qs, u"libXinerama-devel"_qs, u"libXcursor-devel"_qs, u"freetype-devel"_qs,
          u"fontconfig-devel"_qs, u"gtk3-devel"_qs, u"webkit2gtk4.1-devel"_qs, u"libcurl-devel"_qs},
         u"Fedora dependencies installed"_qs},
        {u"pacman"_qs,
         {u"sudo"_qs, u"pacman"_qs, u"-S"_qs, u"--noconfirm"_qs},
         {u"alsa-lib"_qs, u"libx11"_qs, u"libxext"_qs, u"libxrandr"_qs, u"libxcomposite"_qs,
          u"libxinerama"_qs, u"libxcursor"_qs, u"freetype2"_qs, u"fontconfig"_qs, u"gtk3"_qs,
          u"webkit2gtk"_qs, u"curl"_qs},
         u"Arch Linux dependencies installed"_qs},
        {u"zypper"_qs,
         {u"sudo"_qs, u"zypper"_qs, u"install"_qs, u"-y"_qs},
         {u"alsa-devel"_qs, u"libX11-devel"_qs, u"libXext-devel"_qs, u"libXrandr-devel"_qs,
          u"libXcomposite-devel"_qs, u"freetype2-devel"_qs, u"fontconfig-devel"_qs, u"gtk3-devel"_qs,
          u"webkit2gtk3-devel"_qs},
         u"openSUSE dependencies installed"_qs},
    };
    return managers;
}

QStringList linux_package_command(const LinuxPackageManager& manager)
{
    // Gives one command for all packages, such as sudo apt-get install -y libasound2-dev
    // libx11-dev and so on. Each name is its own argument, so no shell quoting is needed.
    return manager.command + manager.packages;
}

// Used when none of the known package managers is found. The commands list a few core packages as
// a starting point, fewer than the automatic lists above.
QList<StepLogLine> linux_manual_dependency_advice()
{
    return {
        {LogLevel::Warning, u"Unsupported Linux distribution for auto-deps"_qs},
        {LogLevel::Warning, u"Please install JUCE dependencies manually:"_qs},
        {LogLevel::Info, u"  Ubuntu/Debian: sudo apt install libasound2-dev libx11-dev libfreetype6-dev"_qs},
        {LogLevel::Info, u"  Fedora: sudo dnf install alsa-lib-devel libX11-devel freetype-devel"_qs},
        {LogLevel::Info, u"  Arch: sudo pacman -S alsa-lib libx11 freetype2"_qs},
    };
}

QStringList plugin_clone_command(const QString& url, const QString& folder)
{
    // A depth of 1 fetches the newest commit without its history, which keeps a large library's
    // download small.
    return git_clone_command({u"--depth"_qs, u"1"_qs}, url, folder);
}

std::optional<QString> plugin_build_path_problem(const QString& install_path, Os os)
{
    // These characters have a meaning in CMake: a semicolon separates list items, a quote ends a
    // string, a dollar sign starts a variable reference and a backslash escapes what follows. A
    // path holding one could be split or altered on its way through the build files.
    QString unusable = u";\"$"_qs;
    // On Windows the backslash is the separator itself.
    if (os != Os::Windows)
        unusable += u'\\';
    // The first hit decides: "/opt/a;b" is reported with ';', while "C:\Velmora" passes on
    // Windows. Both values are filled in by a single arg call, so a "%2" within the path stays as
    // typed.
    for (const QChar c : install_path) {
        if (unusable.contains(c))
            return u"The installation folder %1 holds the character '%2', which the plugin build cannot "
                   u"use. Choose another folder, or install without the plugin: --skip-vst-build=yes (or "
                   u"\"Skip VST compilation\" in the window)."_qs.arg(install_path, c);
    }
    return std::nullopt;
}

QStringList cmake_configure_command(Os os)
{
    // ".." makes the build folder's parent the source, so the command has to run in a direct child
    // of the folder with CMakeLists.txt.
    QStringList command = {u"cmake"_qs, u".."_qs};
    // The usual generators here, such as Makefiles, fix the build type at configure time. Visual
    // Studio's take it at build time instead, from --config in cmake_build_command, so Windows
    // gets no extra option.
    if (os == Os::Linux)
        command << u"-DCMAKE_BUILD_TYPE=Release"_qs << u"-DJUCE_ENABLE_GPL_MODE=ON"_qs;
    else if (os == Os::MacOs)
        command << u"-DCMAKE_BUILD_TYPE=Release"_qs << u"-DCMAKE_OSX_DEPLOYMENT_TARGET=10.15"_qs;
    return command;
}

QStringList cmake_build_command(Os os, int logical_processors)
{
    // "." is the configured build folder, so this needs the same working folder as the configure
    // command. --config counts for generators with several configurations, and the others ignore
    // it.
    QStringList command = {u"cmake"_qs, u"--build"_qs, u"."_qs, u"--config"_qs, u"Release"_qs};
    // With 8 logical processors this adds --parallel 8. Windows gets no such option and keeps the
    // default of its build tool.
    if (os == Os::Linux || os == Os::MacOs)
        command << u"--parallel"_qs << QString::number(logical_processors);
    return command;
}

QList<StepLogLine> cmake_configure_hints(Os os)
{
    if (os == Os::Linux)
        return {{LogLevel::Info, u"💡 Make sure JUCE dependencies are installed"_qs},
                {LogLevel::Info, u"💡 Try: sudo apt install libasound2-dev libx11-dev"_qs}};
    if (os == Os::MacOs)
        return {{LogLevel::Info, u"💡 Make sure Xcode Command Line Tools are installed"_qs},
                {LogLevel::Info, u"💡 Try: xcode-select --install"_qs}};
    // Windows has no hints, and the caller's loop over an empty list logs nothing.
    return {};
}

QString vst_releases_page()
{
    return u"https://github.com/ormund/zendrel/releases"_qs;
}

QList<StepLogLine> manual_vst_log_block(const QString& vst_path)
{
    return {
        {LogLevel::Info, u"VST build skipped - manual download required"_qs},
        {LogLevel::Info, rule_line()},
        {LogLevel::Warning, u"📋 MANUAL VST INSTALLATION REQUIRED"_qs},
        {LogLevel::Info, rule_line()},
        {LogLevel::Info, u"1. Go to: "_qs + vst_releases_page()},
        {LogLevel::Info, u"2. Download the latest .vst3 file"_qs},
        {LogLevel::Info, u"3. Extract/copy it to your VST3 folder:"_qs},
        {LogLevel::Info, u"   → "_qs + vst_path},
        {LogLevel::Info, rule_line()},
        {LogLevel::Info, u"💡 The installer will continue without VST compilation"_qs},
    };
}

QString vst_instructions_text(Os os, const QString& vst_path, const QString& install_dir)
{
    const QStringList lines = {
        u"Velmora VST - MANUAL DOWNLOAD REQUIRED"_qs,
        QString(),
        u"The VST3 plugin compilation was skipped during installation."_qs,
        u"Please follow these steps to install the VST3 plugin:"_qs,
        QString(),
        u"1. Visit: "_qs + vst_releases_page(),
        u"2. Download the latest .vst3 file from the releases"_qs,
        u"3. Copy it to your VST3 folder:"_qs,
        vst_path,
        QString(),
        u"The server will work without the VST, but you'll need the VST "_qs,
        u"for DAW integration (FL Studio, Ableton, etc.)."_qs,
        QString(),
        u"Installation completed at: "_qs + install_dir,
    };
    // The text carries its own line ends, so whoever writes it must leave them alone, or Windows
    // would get "\r\r\n". The last line is closed as well, and the empty entries above become
    // blank lines.
    const QString end = os == Os::Windows ? u"\r\n"_qs : u"\n"_qs;
    QString text;
    for (const QString& line : lines)
        text += line + end;
    return text;
}
