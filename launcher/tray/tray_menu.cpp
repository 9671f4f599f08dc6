#include "launcher/tray/tray_menu.h"

QList<TrayMenuEntry> tray_menu_entries(bool running, const QString& url)
{
    using A = TrayMenuEntry::Action;
    const TrayMenuEntry separator{};
    QList<TrayMenuEntry> entries{
        {QStringLiteral("🎵 Velmora"), false, A::None},
        separator,
        {running ? QStringLiteral("🟢 Server Running") : QStringLiteral("🔴 Server Stopped"), false, A::None},
        {url.isEmpty() ? QStringLiteral("No URL") : QStringLiteral("📡 ") + url, !url.isEmpty(), A::CopyUrl},
        {QStringLiteral("🌐 Open in browser"), running && !url.isEmpty(), A::OpenInBrowser},
        separator,
    };
    if (running) {
        entries.append({QStringLiteral("⏹️ Stop Server"), true, A::Stop});
        entries.append({QStringLiteral("🔄 Restart Server"), true, A::Restart});
    } else {
        entries.append({QStringLiteral("▶️ Start Server"), true, A::Start});
    }
    entries << separator << TrayMenuEntry{QStringLiteral("📊 Show Control Panel"), true, A::ShowWindow}
            << TrayMenuEntry{QStringLiteral("📁 Open Project Folder"), true, A::OpenFolder} << separator
            << TrayMenuEntry{QStringLiteral("❌ Quit"), true, A::Quit};
    return entries;
}
