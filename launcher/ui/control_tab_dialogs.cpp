#include "launcher/ui/control_tab_dialogs.h"

#include "core/user_prompts.h"

void show_folder_listed(UserPrompts& prompts, const QString& folder)
{
    prompts.show_info(QStringLiteral("Folder"), QStringLiteral("Project folder: ") + folder);
}

void show_folder_open_failed(UserPrompts& prompts, const QString& error)
{
    prompts.show_error(QStringLiteral("Error"), QStringLiteral("Could not open project folder:\n") + error);
}

void show_tray_unavailable(UserPrompts& prompts)
{
    prompts.show_info(QStringLiteral("Not Available"),
                      QStringLiteral("Minimizing to the system tray needs a system tray and image "
                                     "support, and this desktop offers no system tray."));
}
