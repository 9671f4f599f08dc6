#pragma once

#include "installer/ui/installer_window.h"
#include "installer/velmora_installer.h"

#include <memory>

// Builds the window of `installer` and joins the two: the window shows what the installer
// reports and is told its present state, its clicks call the installer's operations, and the
// startup summary is logged into its log box. The window must go before the installer.
std::unique_ptr<InstallerWindow> open_installer_window(VelmoraInstaller& installer);
