#pragma once

#include <QString>

class InstallContext;

// How long the new tree's own requirements may take to install.
inline constexpr double requirements_timeout_s = 900;

// Makes the environment of the new tree `new_folder`: the installation's present environment
// `old_env` taken over file by file (shared, not copied, where the file system allows), so
// that every package of the same version is there without pip fetching or building it again;
// a fresh environment with every dependency when there is no working one to take over. Then
// installs the new tree's requirements.txt, if it has one, and points the programs pip wrote
// at the place the environment will have after the switch (`final_env`). Returns whether the
// old environment was taken over. Throws VelmoraError with pip's reason when a dependency
// cannot be installed.
bool make_new_environment(InstallContext& context, const QString& old_env, const QString& new_folder,
                          const QString& final_env);
