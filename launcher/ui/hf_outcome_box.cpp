/*
 * Shows a token check's outcome as an info, warning or error prompt, as its box value asks, with
 * title and text passed on unchanged.
 */
#include "launcher/ui/hf_outcome_box.h"

#include "core/user_prompts.h"

void show_hf_outcome(UserPrompts& prompts, const HfCheckOutcome& outcome)
{
    switch (outcome.box) {
    case HfCheckOutcome::Box::Info:
        prompts.show_info(outcome.title, outcome.text);
        break;
    case HfCheckOutcome::Box::Warning:
        prompts.show_warning(outcome.title, outcome.text);
        break;
    case HfCheckOutcome::Box::Error:
        prompts.show_error(outcome.title, outcome.text);
        break;
    }
}
