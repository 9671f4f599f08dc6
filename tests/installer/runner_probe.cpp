// Runs argv[1...] through the process runner the way the installer runs its tools: with the
// termination signals taken by a thread of their own and a cancellation attached. Prints
// "running" once the tool has started, then waits for it.
#include "installer/platform/process_runner.h"
#include "installer/platform/termination_signals.h"

#include <QCoreApplication>
#include <QStringList>

#include <cstdio>
#include <memory>

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    auto cancellation = std::make_shared<RunCancellation>();
    call_on_termination([cancellation](int) { cancellation->cancel(); });
    QStringList command;
    for (int i = 1; i < argc; ++i)
        command << QString::fromLocal8Bit(argv[i]);
    RunOptions options;
    options.cancellation = cancellation;
    std::printf("running\n");
    std::fflush(stdout);
    try {
        return safe_subprocess_run(command, options).exit_status;
    } catch (const std::exception&) {
        return 3;
    }
}
