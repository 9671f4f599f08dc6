#pragma once

#include "installer/command_line.h"
#include "installer/pipeline/install_context.h"
#include "installer/pipeline/installation_lock.h"
#include "installer/pipeline/installation_record.h"
#include "installer/pipeline/unattended.h"
#include "installer/platform/installer_host.h"
#include "installer/update/switch_journal.h"

#include <QString>

#include <atomic>
#include <memory>
#include <optional>

// What an update and a rollback share: the installation folder, held under its lock, with an
// interrupted earlier switch brought to a whole tree first; its record; a context for the
// steps they reuse; and the lines they write.
class UpdateSession {
public:
    UpdateSession(const InstallerRequest& request, const InstallerHost& host, const TextWriter& out,
                  const TextWriter& err);

    // Locks the folder, finishes or undoes an interrupted switch and reads the record. False,
    // with the reason written to `err`, when the folder cannot be updated.
    bool open(bool with_hardware_profile);

    QString folder() const { return folder_; }
    const InstallationRecord& record() const { return *record_; }
    InstallContext& context() { return *context_; }
    Os os() const { return host_.os; }

    // Ctrl+C or a terminating signal came: the exit status it asks for (130, 143), else 0.
    // The commands under way are ended; what follows fails and cleans up as on any failure.
    int termination_status() const { return termination_->load(); }

    void log(const QString& message, LogLevel level = LogLevel::Info) const;
    void fail(const QString& message) const { err_(message); }

    // Whether the server the folder's record names runs, from the folder.
    bool server_running() const;
    // Stops the installation's server when it runs; throws VelmoraError when it does not end.
    void stop_server();
    // Starts the installation's server from the folder (unless it already runs), records it,
    // and waits until it answers. Empty when it answered, else why not.
    QString start_server_and_wait(int readiness_ms);

private:
    bool recover();

    InstallerRequest request_;
    InstallerHost host_;
    TextWriter out_;
    TextWriter err_;
    QString folder_;
    std::unique_ptr<InstallationLock> lock_;
    std::optional<InstallationRecord> record_;
    std::shared_ptr<InstallContext> context_;
    std::shared_ptr<RunCancellation> cancellation_ = std::make_shared<RunCancellation>();
    std::shared_ptr<std::atomic<int>> termination_ = std::make_shared<std::atomic<int>>(0);
};

// The folder the request names (or the installer's default), made absolute and clean.
QString requested_folder(const InstallerRequest& request, const InstallerHost& host);
