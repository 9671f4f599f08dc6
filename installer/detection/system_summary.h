#pragma once

#include "core/os.h"
#include "installer/detection/system_facts.h"

#include <QString>
#include <QStringList>

// The four lines of the window's "System Information" box.
QString system_box_text(const SystemFacts& info);

// The startup summary that log_system_info writes, one INFO line each.
QStringList system_summary_lines(const SystemFacts& info, Os os);
