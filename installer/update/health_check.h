#pragma once

#include "installer/platform/detached_start.h"

#include <QString>

#include <functional>
#include <optional>

class InstallContext;

// How long a started server has to answer before it counts as failed: a real server loads a
// language model of several GB first.
inline constexpr int server_readiness_ms = 180000;

// Whether the server on host:port is ready, by the rule the launcher follows too
// (core/server_readiness.h).
bool server_answers(const QString& host, quint16 port);

// Waits until the server on host:port answers, `server` ends, `readiness_ms` pass or
// `cancelled` says so. Empty when it answered; otherwise why not.
QString wait_until_ready(DetachedProcess& server, const QString& host, quint16 port, int readiness_ms,
                         const std::function<bool()>& cancelled = {});

// A port on 127.0.0.1 that nothing listens on at this moment.
quint16 free_local_port();

// Starts the server of the tree in `folder` on a free port of 127.0.0.1, with the
// installation's .env (already in `folder`), waits for its answer and stops it. `started`
// learns the process (id and start time) while it runs, so a run killed meanwhile can stop it
// later. Throws VelmoraError saying why the server failed, with its last lines.
void check_new_server(InstallContext& context, const QString& folder, int readiness_ms,
                      const std::function<void(qint64 pid)>& started);
