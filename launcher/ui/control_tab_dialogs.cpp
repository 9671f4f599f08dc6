/*
 * Turns the outcomes of the control page's actions into the words the user reads. Each show
 * function sends one message through UserPrompts and returns nothing, server_status_text just maps
 * a status to its text, and ask_use_stored_keys passes on a yes/no answer. No state is kept, so
 * the functions can be called in any order.
 */
#include "launcher/ui/control_tab_dialogs.h"

#include "core/user_prompts.h"
#include "launcher/tray/tray_menu.h"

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

// The exit code counts only for Crashed. NotChecked leaves the switch and shares the fallback
// below; with no default case, a compiler can warn when a new status is not handled.
QString server_status_text(ServerSupervisor::Status status, int exit_code)
{
    switch (status) {
    case ServerSupervisor::Status::Running: return running_status_text();
    case ServerSupervisor::Status::Stopped: return stopped_status_text();
    case ServerSupervisor::Status::Crashed: return crashed_status_text(exit_code);
    case ServerSupervisor::Status::NotChecked: break;
    }
    return QStringLiteral("Server Stopped");
}

// What `detail` means depends on the failure: the script's path for NoScript, the error text for
// PortBusy, EndedDuringStart and Failed. NoModel and NoInterpreter ignore it. A new failure needs
// its own case, or the box opens with an empty text.
void show_start_failure(UserPrompts& prompts, ServerSupervisor::StartFailure failure, const QString& detail)
{
    QString text;
    switch (failure) {
    case ServerSupervisor::StartFailure::NoModel: text = QStringLiteral("Please specify a valid model path"); break;
    case ServerSupervisor::StartFailure::NoScript: text = QStringLiteral("main.py not found at ") + detail; break;
    case ServerSupervisor::StartFailure::NoInterpreter: text = QStringLiteral("No Python executable found"); break;
    case ServerSupervisor::StartFailure::PortBusy:
    case ServerSupervisor::StartFailure::EndedDuringStart:
    case ServerSupervisor::StartFailure::Failed: text = QStringLiteral("Failed to start server:\n") + detail; break;
    }
    prompts.show_error(QStringLiteral("Error"), text);
}

// True stands for Yes, the stored keys. The caller has to act on the answer, as nothing is
// switched here.
bool ask_use_stored_keys(UserPrompts& prompts)
{
    return prompts.ask_yes_no(
        QStringLiteral("Development Mode"),
        QStringLiteral("You have API keys configured.\n\nUse stored API keys for authentication?\n\n"
                       "• Yes: Use API authentication\n• No: Development bypass (no auth)"));
}
