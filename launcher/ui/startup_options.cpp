/*
 * Fills two start-up check boxes from the present state and then stores each later tick. The login
 * box is read from the system's autostart entry and the server box from the ini file, both before
 * their toggled signals are connected, so filling them stores nothing. A tick makes its handler
 * store the choice and log it; when storing throws, the handler logs the error and puts the tick
 * back.
 */
#include "launcher/ui/startup_options.h"

#include "core/errors.h"
#include "core/os.h"
#include "core/user_prompts.h"
#include "launcher/settings/autostart.h"
#include "launcher/settings/launcher_preferences.h"

#include <QCheckBox>
#include <QCoreApplication>
#include <QDir>
#include <QSignalBlocker>

// Call this once per tab, since a second call would connect a second pair of handlers. The
// handlers keep copies of the entry, the path and the sink but only a reference to `prompts`,
// which must therefore outlive the login box.
void wire_startup_options(const ConfigTab& tab, const QString& file, const LogSink& log, UserPrompts& prompts)
{
    const AutostartEntry entry = autostart_entry(current_os(), QCoreApplication::applicationFilePath(),
                                                 QDir::homePath(), QProcessEnvironment::systemEnvironment());
    const LauncherPreferences preferences(file);
    // The box shows what the session will really do: the entry may have been removed by hand.
    tab.start_at_login_box->setChecked(autostart_present(entry));
    tab.start_server_box->setChecked(preferences.start_server_at_launch());

    QObject::connect(tab.start_at_login_box, &QCheckBox::toggled, tab.start_at_login_box,
                     [box = tab.start_at_login_box, entry, file, log, &prompts](bool on) {
                         try {
                             set_autostart(entry, on);
                             LauncherPreferences(file).set_start_at_login(on);
                             log(on ? QStringLiteral("The launcher will start when you log in: ") + entry.location
                                    : QStringLiteral("The launcher will no longer start when you log in"),
                                 LogLevel::Success);
                         } catch (const std::exception& e) {
                             const QString error = message_of(e);
                             log(QStringLiteral("Could not change the start at login: ") + error, LogLevel::Error);
                             prompts.show_error(QStringLiteral("Error"),
                                                QStringLiteral("Could not change the start at login: ") + error);
                             // Changing the box emits toggled again. Without the blocker, a failed
                             // tick (on = true) would set the box to false and so run this handler
                             // a second time as if the user had unticked it.
                             const QSignalBlocker blocker(box);
                             box->setChecked(!on);
                         }
                     });
    QObject::connect(tab.start_server_box, &QCheckBox::toggled, tab.start_server_box,
                     [box = tab.start_server_box, file, log](bool on) {
                         try {
                             LauncherPreferences(file).set_start_server_at_launch(on);
                             log(on ? QStringLiteral("The server will start when the launcher starts")
                                    : QStringLiteral("The server will not start when the launcher starts"),
                                 LogLevel::Info);
                         } catch (const std::exception& e) {
                             log(QStringLiteral("Could not save the start-up choice: ") + message_of(e), LogLevel::Error);
                             const QSignalBlocker blocker(box);
                             box->setChecked(!on);
                         }
                     });
}
