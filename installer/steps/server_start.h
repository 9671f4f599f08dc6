#pragma once

#include "installer/pipeline/install_context.h"

#include <QString>

// Where the installed server listens, as its .env says; a server on every interface answers
// locally.
struct ServerAddress {
    QString host = QStringLiteral("127.0.0.1");
    quint16 port = 8000;
};
ServerAddress server_address(const QString& install_dir);

// Starts the installed server once, unsupervised; reports problems in the log only.
void start_server(InstallContext& context, const QString& install_dir);
