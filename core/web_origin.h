#pragma once

#include <QString>

// Whether two addresses have the same origin: scheme, host and port (a missing port is the
// scheme's own), so https to http is a change. An address without a scheme or a host (empty,
// relative) has no origin and matches nothing, not even itself: credentials go nowhere on a guess.
bool same_origin(const QString& a, const QString& b);

// Whether `url` is an absolute http or https address with a host: the only ones we fetch.
bool is_web_address(const QString& url);
