// The first-launch check and the setup wizard's place in the launcher.
#include "core/errors.h"
#include "launcher/ui/setup_wizard.h"
#include "launcher/settings/launcher_settings.h"
#include "launcher/velmora_launcher.h"

bool VelmoraLauncher::check_first_launch()
{
    try {
        // Both counts must be zero: a single settings row or a single key row is enough to keep
        // the wizard closed.
        const auto [config_rows, key_rows] = settings_->config_store().row_counts();
        if (config_rows != 0 || key_rows != 0)
            return false;
    } catch (const VelmoraError& e) {
        log(QStringLiteral("Error checking first launch: ") + e.message(), LogLevel::Warning);
        // A store that cannot be read counts as set up, so an error does not open the wizard over
        // values that may exist.
        return false;
    }
    show_setup_wizard();
    return true;
}

void VelmoraLauncher::show_setup_wizard()
{
    // The wizard frees itself when closed, so no pointer to it is kept. show() does not wait for
    // the user: check_first_launch() returns true while the wizard is still open.
    auto* wizard = new SetupWizard(*this, root_);
    wizard->setAttribute(Qt::WA_DeleteOnClose);
    wizard->show();
    wizard->raise();
    wizard->activateWindow();
}
