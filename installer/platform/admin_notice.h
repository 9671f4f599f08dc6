#pragma once

#include "core/os.h"

#include <QString>

// The texts of the block shown to a user without administrator rights.
struct AdminNotice {
    QString warning;
    QString detail;
    QString button;
};

AdminNotice admin_notice(Os os);

// The warning logged when the system could not be asked for administrator rights; empty
// where the request cannot fail that way.
QString elevation_failure_text(Os os);
