#pragma once

#include <QString>
#include <QUrl>

// When a started server counts as ready, for the launcher and the installer alike: once it
// answers HTTP at this address at all, whatever the status. Asked every
// `readiness_interval_ms`.
inline constexpr int readiness_interval_ms = 500;

// The address a client on this machine asks for a server bound to `host` and `port`: a
// wildcard bind is reached through the loopback address. Invalid for a port that is none.
QUrl readiness_url(const QString& host, const QString& port);
