#pragma once

#include "installer/steps/install_context.h"
#include "installer/pipeline/step_list.h"

#include <QString>

#include <functional>
#include <map>

// A step's operation. It returns the folder in which the installation now lies when it moved
// it (only the source step does), or an empty text; it fails by throwing.
using StepOperation = std::function<QString(InstallContext& context, const QString& install_dir)>;

struct StepOperations {
    std::map<StepId, StepOperation> steps;
    // The server start after a successful run; it reports its own problems and never fails.
    std::function<void(InstallContext& context, const QString& install_dir)> start_server;
    // The steps a run takes for its options; unset: the whole list. A repair takes only those
    // that mend what is broken.
    std::function<QList<PipelineStep>(const InstallOptions& options)> choose_steps;
};

struct PipelineOutcome {
    bool success = false;
    QString error;        // the failure's message
    QString install_dir;  // where the installation lies at the end
};

// One run of the installation, on the calling thread (the pipeline's worker): creates the
// folder, runs the steps built from the options of this moment, and reports through the
// context. `succeeded` is called once the success lines are logged, before the server start.
// Never throws: every failure, expected or not, ends in the outcome.
PipelineOutcome install_process(InstallContext& context, const StepOperations& operations,
                                const std::function<void()>& succeeded = {});

// The final message box of a run, as title and text.
struct FinalMessage {
    bool error = false;
    QString title;
    QString text;
};
FinalMessage final_message(const PipelineOutcome& outcome);
