#pragma once

#include "core/errors.h"

// A step whose work this build does not have yet fails plainly instead of pretending.
[[noreturn]] inline void throw_not_available(const char* operation)
{
    throw VelmoraError(QString::fromLatin1(operation) + QStringLiteral(" is not available yet"));
}
