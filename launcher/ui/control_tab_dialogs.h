#pragma once

#include "launcher/server/server_supervisor.h"

#include <QString>

class UserPrompts;

// What the window tells the user about the control tab's commands; the parts behind the
// commands only report their outcome.

// The project folder was listed on standard output instead of shown in a file manager.
void show_folder_listed(UserPrompts& prompts, const QString& folder);
void show_folder_open_failed(UserPrompts& prompts, const QString& error);

// "📍 Minimize to Tray" on a desktop without a system tray.
void show_tray_unavailable(UserPrompts& prompts);

// The status line's words for the server's state (`exit_code`: the crash's).
QString server_status_text(ServerSupervisor::Status status, int exit_code = 0);
// Why "▶️ Start Server" started nothing.
void show_start_failure(UserPrompts& prompts, ServerSupervisor::StartFailure failure, const QString& detail);
// Development mode with API keys stored: true to start with them, false for no authentication.
bool ask_use_stored_keys(UserPrompts& prompts);
