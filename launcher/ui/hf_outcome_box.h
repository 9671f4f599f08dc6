#pragma once

#include "launcher/onboarding/hf_token_check.h"

class UserPrompts;

// The box a token check's outcome asks for.
void show_hf_outcome(UserPrompts& prompts, const HfCheckOutcome& outcome);
