#pragma once

#include <QString>

// `length` characters drawn independently and uniformly from a-z, A-Z and 0-9 with OpenSSL's
// secure random source (bytes that would bias the draw are thrown away, never folded in).
// Throws VelmoraError when the random source fails.
QString random_alphanumeric(int length);
