#pragma once

#include "core/os.h"
#include "installer/detection/hardware_profile.h"

#include <QString>
#include <QStringList>

// The four lines of the window's "System Information" box.
QString system_box_text(const SystemInfo& info);

// The startup summary that log_system_info writes, one INFO line each.
QStringList system_summary_lines(const SystemInfo& info, Os os);
