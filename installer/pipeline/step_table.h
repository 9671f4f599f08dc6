#pragma once

#include "installer/pipeline/install_pipeline.h"

// "VST Setup": the manual instructions when the user skips the build (read when the step
// runs), the build otherwise.
void setup_vst(InstallContext& context, const QString& install_dir);

// The real operation of every step, and the server start.
StepOperations default_step_operations();
