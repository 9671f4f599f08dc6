/*
 * Turns the server's state into the tray menu's lines, as plain data without any widgets.
 * tray_menu_entries() picks one status text and enables or swaps entries to match; callers turn an
 * entry with empty text into a separator.
 */
#include "launcher/tray/tray_menu.h"

QString running_status_text()
{
    return QStringLiteral("🟢 Server Running");
}

QString stopped_status_text()
{
    return QStringLiteral("🔴 Server Stopped");
}

QString crashed_text(int exit_code)
{
    return QStringLiteral("Crashed (exit code ") + QString::number(exit_code) + u')';
}

QString crashed_status_text(int exit_code)
{
    return QStringLiteral("💥 ") + crashed_text(exit_code);
}

// Running takes precedence: a crash code passed along with running = true is ignored. Crashed and
// stopped servers differ only in the status line and both offer Start.
QList<TrayMenuEntry> tray_menu_entries(bool running, const QString& url, std::optional<int> crash_exit_code)
{
    const QString state = running           ? running_status_text()
                          : crash_exit_code ? crashed_status_text(*crash_exit_code)
                                            : stopped_status_text();
    using A = TrayMenuEntry::Action;
    const TrayMenuEntry separator{};
    // Copying needs only a URL, so it stays enabled for a stopped server, while opening the
    // browser also needs the server running. The title and status lines are disabled and carry no
    // action.
    QList<TrayMenuEntry> entries{
        {QStringLiteral("🎵 Velmora"), false, A::None},
        separator,
        {state, false, A::None},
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
