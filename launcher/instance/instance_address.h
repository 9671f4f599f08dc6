#pragma once

#include <QString>

class QLocalSocket;

// Where the launcher of this user's session is found: the lock file only one launcher holds,
// and the local socket (a named pipe on Windows) on which it listens for later starts.
struct InstanceAddress {
    QString lock_file;    // empty: the system offers no private place, and each start runs alone
    QString server_name;
};

// Per system (instance_address_unix.cpp, instance_address_windows.cpp).
InstanceAddress instance_address();

// Whether the connected `socket` leads to process `pid`. On macOS and Linux the socket lives in
// a folder only this user may enter, which is the check; on Windows pipe names are shared by
// the whole machine, so the pipe's server is asked for its process.
bool socket_served_by(const QLocalSocket& socket, qint64 pid);
