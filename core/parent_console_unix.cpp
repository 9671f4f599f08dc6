/*
 * The empty body lets callers attach without asking which system they run on.
 */
#include "core/parent_console.h"

void attach_parent_console() {}
