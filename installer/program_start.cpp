/*
 * Creates the installer and its window in one try block, runs them, and turns a thrown exception
 * into a message and status 1.
 */
#include "installer/program_start.h"

#include "core/errors.h"
#include "installer/installer_window_link.h"

#include <QString>

int start_installer(UserPrompts& prompts, InstallerHost host, TextSink console,
                    const std::function<void(QWidget*)>& window_ready)
{
    QString error;
    try {
        VelmoraInstaller installer(prompts, std::move(host), std::move(console));
        const std::unique_ptr<InstallerWindow> window = open_installer_window(installer);
        if (window_ready)
            window_ready(window.get());
        window->show();
        return installer.run();
    } catch (const std::exception& e) {
        error = message_of(e);
    }
    // The unwinding has already destroyed the window, so the caller must drop its pointer before
    // show_error runs.
    if (window_ready)
        window_ready(nullptr);
    prompts.show_error(QStringLiteral("Fatal Error"),
                       QStringLiteral("A critical error occurred: ") + error);
    return 1;
}
