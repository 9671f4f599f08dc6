/*
 * Turns a server crash into a delayed restart for as long as the restart budget grants one.
 * after_crash() asks the budget for a wait and arms a single-shot timer, whose timeout starts the
 * server unattended. When the supervisor reports a running server, the timer is cancelled, and the
 * budget is cleared unless that start was unattended, so automatic restarts keep counting towards
 * the limit.
 */
#include "launcher/server/crash_restarter.h"

#include "launcher/server/server_supervisor.h"

#include <QElapsedTimer>

CrashRestarter::CrashRestarter(ServerSupervisor& server, LogSink log, RestartBudget budget,
                               std::function<qint64()> clock, QObject* parent)
    : QObject(parent), server_(server), log_(std::move(log)), budget_(std::move(budget)), clock_(std::move(clock))
{
    if (!clock_) {
        clock_ = [] {
            // One timer shared by all instances that use the default clock. It starts at the first
            // call and, unlike the time of day, does not jump when the system clock is set.
            static QElapsedTimer since_start = [] {
                QElapsedTimer t;
                t.start();
                return t;
            }();
            return since_start.elapsed();
        };
    }
    timer_.setSingleShot(true);
    connect(&timer_, &QTimer::timeout, this, [this] {
        log_(QStringLiteral("Restarting server after a crash..."), LogLevel::Info);
        server_.start_server_unattended();
    });
    connect(&server_, &ServerSupervisor::status_changed, this, [this](ServerSupervisor::Status status) {
        if (status != ServerSupervisor::Status::Running)
            return;
        timer_.stop();
        if (!server_.started_unattended())
            budget_.reset();
    });
}

void CrashRestarter::set_enabled(bool on)
{
    enabled_ = on;
    // Switching off also cancels a restart that is already waiting; the budget keeps its count.
    if (!on)
        timer_.stop();
}

CrashRestarter::Outcome CrashRestarter::after_crash()
{
    if (!enabled_)
        return {};
    const qint64 now = clock_();
    const std::optional<int> wait = budget_.wait_after_crash(now);
    // Whole minutes, rounded down: 600000 ms reads as 10, 90000 ms as 1.
    const QString window = QString::number(budget_.window_ms() / 60000);
    if (!wait) {
        // The crash that finds the budget spent is counted as well: with 3 restarts allowed, the
        // fourth crash gives up and reports 4.
        const int crashes = budget_.max_restarts() + 1;
        log_(QStringLiteral("Server crashed %1 times within %2 minutes: it is not restarted again")
                 .arg(crashes)
                 .arg(window),
             LogLevel::Error);
        return {Outcome::Kind::GivenUp, 0, crashes};
    }
    // Read after wait_after_crash(), so the number is that of the restart being scheduled now.
    const int restart = budget_.used(now);
    // Divided as a floating-point number to keep fractions: 1500 ms is logged as 1.5 s, 2000 ms as
    // 2 s.
    log_(QStringLiteral("Restarting the server in %1 s after a crash (restart %2 of %3 within %4 minutes)")
             .arg(QString::number(*wait / 1000.0))
             .arg(restart)
             .arg(budget_.max_restarts())
             .arg(window),
         LogLevel::Warning);
    timer_.start(*wait);
    return {Outcome::Kind::Restarting, *wait, restart};
}
