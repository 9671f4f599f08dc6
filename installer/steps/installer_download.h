#pragma once

#include "core/http_download.h"
#include "installer/steps/install_context.h"

#include <QByteArray>
#include <QString>

// Why a finished download must not be run, or empty when it may: an error answer, a web page
// (a sign-in or error page served with 200), or no bytes at all.
QString downloaded_installer_problem(const QString& url, const DownloadResult& result,
                                     const QByteArray& first_bytes, qint64 size);

// Downloads `url` to `target` through a temporary name beside it, checks what arrived and
// only then gives it its name, so that a file under the fixed name is always a whole one.
// Throws the HTTP client's error, or VelmoraError with the problem.
void download_installer(const InstallContext& context, const QString& url, const QString& target);
