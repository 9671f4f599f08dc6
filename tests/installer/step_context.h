#pragma once

#include "core/log_line.h"
#include "installer/steps/install_context.h"

#include <QPair>
#include <QStringList>

#include <memory>
#include <mutex>

// What a step reported: log lines as "LEVEL message", progress as (value, status).
struct StepRecord {
    std::mutex mutex;
    QStringList lines;
    QList<QPair<double, QString>> progress;

    QStringList all_lines()
    {
        std::lock_guard lock(mutex);
        return lines;
    }
};

// A context for one step on `os`, with `home`, reading the addresses from `environment`.
inline std::shared_ptr<InstallContext> step_context(const std::shared_ptr<StepRecord>& record, Os os,
                                                    const QString& home,
                                                    const QProcessEnvironment& environment)
{
    auto context = std::make_shared<InstallContext>();
    context->os = os;
    context->home = home;
    context->environment = environment;
    context->addresses = OutsideAddresses::from_environment(environment);
    context->log_sink = [record](const QString& message, LogLevel level) {
        std::lock_guard lock(record->mutex);
        record->lines << log_level_name(level) + u' ' + message;
    };
    context->progress_sink = [record](double value, const QString& status) {
        std::lock_guard lock(record->mutex);
        record->progress.append({value, status});
    };
    return context;
}
