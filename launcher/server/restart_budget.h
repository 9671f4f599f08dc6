#pragma once

#include <QList>

#include <optional>

// How often a crashed server is started again: at most as many times as there are waits within
// a sliding window, each after a longer wait, so a server that crashes at once is not started
// over and over. Times are milliseconds of a monotonic clock.
class RestartBudget {
public:
    // Three restarts within 5 minutes, after 2, 5 and 10 seconds.
    explicit RestartBudget(QList<int> waits_ms = {2000, 5000, 10000}, qint64 window_ms = 5 * 60 * 1000);

    // A crash at `now_ms`: the wait before the restart it earns, counted as used; nothing when
    // the window's restarts are spent.
    std::optional<int> wait_after_crash(qint64 now_ms);
    // Restarts used within the window that ends at `now_ms`.
    int used(qint64 now_ms) const;
    int max_restarts() const { return int(waits_ms_.size()); }
    qint64 window_ms() const { return window_ms_; }
    // The user took over (started the server by hand): the count begins anew.
    void reset() { restarts_.clear(); }

private:
    QList<int> waits_ms_;
    qint64 window_ms_;
    QList<qint64> restarts_;
};
