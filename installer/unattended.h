#pragma once

#include "core/log_line.h"
#include "installer/command_line.h"
#include "installer/steps/install_options.h"
#include "installer/pipeline/install_pipeline.h"
#include "installer/platform/installer_host.h"

#include <QString>

#include <functional>

// The installation without a window: the same detection and pipeline, every log line on
// `out` (and in the log file), the final message on `out` (success) or `err` (failure).
// Returns the exit status: 0 success, 1 failure. A long transfer's progress (bytes, rate, time
// left) goes to `status_line` when given (a terminal: one line redrawn in place), else to `out`
// as a plain line every 5 %.
int run_unattended(const InstallerRequest& request, const InstallerHost& host,
                   const StepOperations& operations, const TextSink& out, const TextSink& err,
                   const TextSink& status_line = {});
