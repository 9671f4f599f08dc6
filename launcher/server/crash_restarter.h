#pragma once

#include "core/log_line.h"
#include "launcher/server/restart_budget.h"

#include <QObject>
#include <QTimer>

#include <functional>

class ServerSupervisor;

// "Restart the server after a crash": when on, a crash earns a restart after a wait, within the
// restart budget; the wait is logged, and a crash beyond the budget leaves the server crashed.
// A start by hand begins the count anew and makes a pending restart moot.
class CrashRestarter : public QObject {
    Q_OBJECT
public:
    struct Outcome {
        enum class Kind {
            Off,         // the setting is off: the server stays crashed
            Restarting,  // a restart follows after `wait_ms`
            GivenUp,     // the budget is spent: the server stays crashed
        };
        Kind kind = Kind::Off;
        int wait_ms = 0;
        int crashes = 0;  // within the window, this one included (restarting: the restart's number)
    };

    // `clock`: milliseconds of a monotonic clock (a test's own, or the system's).
    CrashRestarter(ServerSupervisor& server, LogSink log, RestartBudget budget = RestartBudget(),
                   std::function<qint64()> clock = {}, QObject* parent = nullptr);

    void set_enabled(bool on);
    bool enabled() const { return enabled_; }
    // The server has just crashed.
    Outcome after_crash();
    bool restart_pending() const { return timer_.isActive(); }
    const RestartBudget& budget() const { return budget_; }

private:
    ServerSupervisor& server_;
    LogSink log_;
    RestartBudget budget_;
    std::function<qint64()> clock_;
    bool enabled_ = false;
    QTimer timer_;
};
