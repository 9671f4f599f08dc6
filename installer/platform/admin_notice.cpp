#include "installer/platform/admin_notice.h"

AdminNotice admin_notice(Os os)
{
    switch (os) {
    case Os::Windows:
        return {QStringLiteral("⚠️ Administrator privileges recommended for VST3 system installation"),
                QStringLiteral("(Required to install VST3 plugin to Program Files and system dependencies)"),
                QStringLiteral("Restart as administrator")};
    case Os::MacOs:
        return {QStringLiteral("⚠️ Administrator privileges recommended for system VST3 installation"),
                QStringLiteral("(Required to install VST3 plugin to /Library/Audio/Plug-Ins/VST3)"),
                QStringLiteral("Request administrator privileges")};
    case Os::Linux:
    case Os::Other:
        break;
    }
    return {QStringLiteral("⚠️ Administrator privileges recommended for system installation"),
            QStringLiteral("(Required to install VST3 plugin to /usr/lib/vst3 and system dependencies)"),
            QStringLiteral("Restart with sudo")};
}

QString elevation_failure_text(Os os)
{
    switch (os) {
    case Os::Windows:
        return {};
    case Os::MacOs:
        return QStringLiteral("Could not request admin privileges on macOS");
    case Os::Linux:
    case Os::Other:
        break;
    }
    return QStringLiteral("Could not request admin privileges on Linux");
}
