// The benchmark step on this machine: the CPU workload on its own, the whole step with the
// real system facts, and how long the UI thread goes without answering while the step runs
// on a worker thread and hands its log lines over, as the installer's pipeline does.
//   benchmark_step_bench [runs]
#include "installer/steps/benchmark.h"
#include "installer/steps/benchmark_rules.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QPlainTextEdit>
#include <QTemporaryDir>
#include <QThread>
#include <QTimer>

#include <algorithm>
#include <cstdio>
#include <vector>

namespace {

volatile double sink = 0.0;

SystemFacts cpu_only_record()
{
    SystemFacts info;
    info.os = QStringLiteral("Linux");
    info.cpu = QStringLiteral("bench");
    info.cpu_threads = 2;
    info.ram_gb = 8.0;
    return info;
}

void print_series(const char* what, std::vector<double> ms)
{
    std::sort(ms.begin(), ms.end());
    std::printf("%-34s min %8.1f ms   median %8.1f ms   max %8.1f ms   (%zu runs)\n", what, ms.front(),
                ms[ms.size() / 2], ms.back(), ms.size());
}

}  // namespace

int main(int argc, char** argv)
{
    QApplication app(argc, argv);
    const int runs = argc > 1 ? std::max(1, std::atoi(argv[1])) : 5;

    std::vector<double> workload;
    for (int i = 0; i < runs; ++i) {
        QElapsedTimer t;
        t.start();
        sink = cpu_workload(cpu_workload_iterations);
        workload.push_back(double(t.nsecsElapsed()) / 1e6);
    }
    print_series("CPU workload (2,000,000 iter.)", workload);

    QTemporaryDir dir;
    QPlainTextEdit log_box;
    log_box.show();
    std::vector<double> step_ms;
    std::vector<double> stall_ms;
    int cpu_score_seen = 0;
    for (int i = 0; i < runs; ++i) {
        auto context = std::make_shared<InstallContext>();
        context->os = Os::Linux;
        context->system_info = cpu_only_record();
        context->log_sink = [&log_box](const QString& message, LogLevel) {
            QMetaObject::invokeMethod(&log_box, [&log_box, message] { log_box.appendPlainText(message); },
                                      Qt::QueuedConnection);
        };

        // The UI thread's longest gap between two turns of a 5 ms timer while the step runs.
        QElapsedTimer since_tick;
        double longest = 0.0;
        QTimer tick;
        tick.setInterval(5);
        QObject::connect(&tick, &QTimer::timeout, [&] {
            longest = std::max(longest, double(since_tick.nsecsElapsed()) / 1e6);
            since_tick.restart();
        });

        double elapsed = 0.0;
        QThread* worker = QThread::create([&] {
            QElapsedTimer t;
            t.start();
            const auto report = run_benchmark(*context, dir.path());
            elapsed = double(t.nsecsElapsed()) / 1e6;
            cpu_score_seen = report["scores"]["cpu"].get<int>();
        });
        QObject::connect(worker, &QThread::finished, &app, &QApplication::quit);
        since_tick.start();
        tick.start();
        worker->start();
        app.exec();
        tick.stop();
        worker->wait();
        delete worker;
        step_ms.push_back(elapsed);
        stall_ms.push_back(longest);
    }
    print_series("whole step (real facts)", step_ms);
    print_series("UI thread, longest gap (5 ms timer)", stall_ms);
    std::printf("CPU score on this machine: %d/100\n", cpu_score_seen);
    return 0;
}
