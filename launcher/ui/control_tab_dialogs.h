#pragma once

#include <QString>

class UserPrompts;

// What the window tells the user about the control tab's commands; the parts behind the
// commands only report their outcome.

// The project folder was listed on standard output instead of shown in a file manager.
void show_folder_listed(UserPrompts& prompts, const QString& folder);
void show_folder_open_failed(UserPrompts& prompts, const QString& error);

// "📍 Minimize to Tray" on a desktop without a system tray.
void show_tray_unavailable(UserPrompts& prompts);
