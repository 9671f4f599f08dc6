#pragma once

#include <QString>

// Calls that only Windows has, one function each; every other system gets a plain answer.

// The Python 3.10 key under HKEY_LOCAL_MACHINE opens for reading.
bool python_registry_key_opens();

struct SignatureCheck {
    bool checked = false;  // false where this system cannot check a Windows signature
    bool valid = false;
    QString detail;        // why it is not valid, or why it was not checked
};

// The file's Authenticode signature, verified by the system (WinVerifyTrust) before the file
// is run.
SignatureCheck verify_installer_signature(const QString& file);
