#pragma once

#include "core/os.h"
#include "installer/pipeline/installation_record.h"

#include <QString>

// What became of the server an installation run started, as its record names it.
struct RecordedServerState {
    bool running = false;  // still the same process (id and start time), running from the folder
    // A process with the recorded id that is not that server ("Process {pid} is not the server
    // this installation started; left alone"); empty otherwise.
    QString other_process;
};

// A record is a file anyone can edit: the process must also run from the installation (its
// program or its working folder lies in it) to count as the server it started.
RecordedServerState recorded_server_state(const InstallationRecord& record, const QString& folder, Os os);
