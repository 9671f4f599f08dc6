/*
 * Plain answers where neither a Windows registry nor WinVerifyTrust exists.
 */
#include "installer/steps/toolchain_system.h"

bool python_registry_key_opens()
{
    return false;
}

SignatureCheck verify_installer_signature(const QString&)
{
    return {false, false, u"not checked here"_qs};
}
