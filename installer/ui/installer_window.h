#pragma once

#include "gui/main_window.h"

using InstallerWindow = MainWindow;
