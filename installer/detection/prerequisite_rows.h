#pragma once

#include "installer/detection/system_facts.h"

#include <QString>

// What one line of the "Prerequisites Status" box shows and what it sets.
struct PrerequisiteRow {
    QString text;
    QString colour;  // a colour name: "dark green", "dark orange", "orange", "gray"
    bool flag = false;     // install it
    bool enabled = true;   // the user may change the flag
};

// Installed: nothing to do; missing: ticked for installation.
PrerequisiteRow ordinary_prerequisite_row(const QString& name, bool installed);

// The CUDA Toolkit row: an ordinary row only when an NVIDIA GPU was found; otherwise off,
// locked, and saying why.
PrerequisiteRow cuda_prerequisite_row(const SystemFacts& info);
