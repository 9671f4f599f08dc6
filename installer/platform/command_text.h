#pragma once

#include <QString>
#include <QStringList>

// A text with the user part of every address in it ("scheme://user:password@host") replaced by
// "***". Addresses come from outside (VELMORA_REPO_URL, PIP_INDEX_URL, an index given to pip)
// and may carry a password; logs, errors and the window must never show one.
QString mask_credentials(const QString& text);

// The command as one line for logs and messages, its words joined by blanks, credentials
// masked. Every command text that is shown goes through here.
QString command_text(const QStringList& command);
