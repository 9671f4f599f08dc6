/*
 * Asks Windows itself about the Python registry key and about a file's signature, and turns the
 * system's codes into plain results. Both calls only read; neither changes the registry or the
 * file.
 */
#include "installer/steps/toolchain_system.h"

#include <QDir>

#include <windows.h>
#include <softpub.h>
#include <wintrust.h>

bool python_registry_key_opens()
{
    HKEY key = nullptr;
    if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, L"SOFTWARE\\Python\\PythonCore\\3.10", 0, KEY_READ, &key)
        != ERROR_SUCCESS)
        return false;
    RegCloseKey(key);
    return true;
}

SignatureCheck verify_installer_signature(const QString& file)
{
    // file_info keeps a bare pointer into this string, so it has to live until the closing
    // WinVerifyTrust() call.
    const std::wstring path = QDir::toNativeSeparators(file).toStdWString();

    WINTRUST_FILE_INFO file_info{};
    file_info.cbStruct = sizeof(file_info);
    file_info.pcwszFilePath = path.c_str();

    WINTRUST_DATA data{};
    data.cbStruct = sizeof(data);
    data.dwUIChoice = WTD_UI_NONE;
    data.fdwRevocationChecks = WTD_REVOKE_NONE;
    data.dwUnionChoice = WTD_CHOICE_FILE;
    data.pFile = &file_info;
    data.dwStateAction = WTD_STATEACTION_VERIFY;

    GUID action = WINTRUST_ACTION_GENERIC_VERIFY_V2;
    const LONG status = WinVerifyTrust(static_cast<HWND>(INVALID_HANDLE_VALUE), &action, &data);

    // The verify call leaves state data behind in `data`; a second call with the same structure
    // frees it, whatever the first one returned.
    data.dwStateAction = WTD_STATEACTION_CLOSE;
    WinVerifyTrust(static_cast<HWND>(INVALID_HANDLE_VALUE), &action, &data);

    if (status == ERROR_SUCCESS)
        return {true, true, {}};
    QString detail;
    switch (status) {
    case TRUST_E_NOSIGNATURE: detail = u"the file is not signed"_qs; break;
    case TRUST_E_BAD_DIGEST: detail = u"the file was changed after it was signed"_qs; break;
    case TRUST_E_EXPLICIT_DISTRUST: detail = u"the signer is distrusted"_qs; break;
    case CERT_E_UNTRUSTEDROOT: detail = u"the signature does not lead to a trusted root"_qs; break;
    case CERT_E_EXPIRED: detail = u"the signing certificate has expired"_qs; break;
    // The codes are negative as a LONG; the cast to quint32 gives the familiar form, such as
    // 0x800b0004.
    default: detail = u"WinVerifyTrust error 0x%1"_qs.arg(QString::number(quint32(status), 16).rightJustified(8, u'0')); break;
    }
    return {true, false, detail};
}
