#pragma once

#include <QProcessEnvironment>
#include <QString>

#include <functional>

// The text the secret-storage key is derived from: "node-user-machine", built the way the
// server's Python builds it (platform.node(), getpass.getuser(), platform.machine()), so that
// both sides arrive at the same key without ever storing it.

// The account running this process, as the system's user database knows it.
struct AccountEntry {
    QString user_id;  // for messages only; empty where there is no user database (Windows)
    QString name;     // empty when the database has no entry for the id
};

// The first non-empty of LOGNAME, USER, LNAME and USERNAME; when none is set, the name of the
// account from the user database (asked only then). Throws VelmoraError when neither gives one.
QString login_name(const QProcessEnvironment& environment, const std::function<AccountEntry()>& account);

// The parts joined with single hyphens, as they stand: hyphens inside a part are not escaped,
// and an empty part still leaves its hyphen.
QString identity_text(const QString& node, const QString& user, const QString& machine);

// What Windows reports as the processor architecture of the machine: a 32-bit process on a
// 64-bit system sees the real one in PROCESSOR_ARCHITEW6432.
QString windows_architecture(const QProcessEnvironment& environment);

// The identity of this computer and login. Throws VelmoraError when no login name can be found.
QString machine_identity(const QProcessEnvironment& environment = QProcessEnvironment::systemEnvironment());

// Per system (machine_identity_unix.cpp, machine_identity_windows.cpp).
// The computer's network name (uname's node name; the DNS host name on Windows), empty if unknown.
QString node_name();
// "x86_64", "arm64", "aarch64" (uname's machine), "AMD64" (Windows: from `environment`, as
// windows_architecture() reads it); empty if unknown.
QString machine_architecture(const QProcessEnvironment& environment = QProcessEnvironment::systemEnvironment());
AccountEntry current_account();
