/*
 * Keeps the times of recent crashes that earned a restart; how many are still inside the window
 * picks the next wait.
 */
#include "launcher/server/restart_budget.h"

#include <algorithm>

RestartBudget::RestartBudget(QList<int> waits_ms, qint64 window_ms)
    : waits_ms_(std::move(waits_ms)), window_ms_(window_ms)
{
}

std::optional<int> RestartBudget::wait_after_crash(qint64 now_ms)
{
    restarts_.removeIf([this, now_ms](qint64 at) { return now_ms - at >= window_ms_; });
    if (restarts_.size() >= waits_ms_.size())
        return std::nullopt;
    // With the default waits, crashes at 0 and 1000 ms give 2000, then 5000.
    const int wait = waits_ms_[restarts_.size()];
    restarts_.append(now_ms);
    return wait;
}

int RestartBudget::used(qint64 now_ms) const
{
    return int(std::count_if(restarts_.begin(), restarts_.end(),
                             [this, now_ms](qint64 at) { return now_ms - at < window_ms_; }));
}
