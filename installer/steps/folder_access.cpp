/*
 * Runs icacls on one folder and turns its failures into log lines, so that a step can go on
 * without the permission.
 */
#include "installer/steps/folder_access.h"

void grant_windows_folder_access(InstallContext& context, const QString& folder,
                                 const QString& success_line, bool warn_on_status)
{
    try {
        // (OI)(CI) lets files and subfolders inherit the grant; F is full access.
        const CommandResult result = context.run(
            {u"icacls"_qs, folder, u"/grant"_qs, u"Authenticated Users:(OI)(CI)F"_qs}, captured_output(30));
        if (result.exit_status == 0)
            context.log(success_line);
        else if (warn_on_status)
            context.log(u"icacls warning: "_qs + result.stderr_text.trimmed(), LogLevel::Warning);
    } catch (const CommandCancelledError&) {
        // Passed on, so that a cancelled run stops instead of logging a warning.
        throw;
    } catch (const VelmoraError& e) {
        context.log(u"Could not set Windows permissions: "_qs + e.message(), LogLevel::Warning);
    }
}
