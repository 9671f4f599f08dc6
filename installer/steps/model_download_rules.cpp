#include "installer/steps/model_download_rules.h"

#include <algorithm>
#include <cctype>
#include <cmath>

QString model_download_url(const QString& endpoint)
{
    QString base = endpoint;
    while (base.endsWith(u'/'))
        base.chop(1);
    return base + QStringLiteral("/unsloth/gemma-3-4b-it-GGUF/resolve/main/gemma-3-4b-it-Q4_K_M.gguf");
}

std::optional<ModelDownloadProgress::Report> ModelDownloadProgress::next(qint64 fetched, qint64 total)
{
    if (total <= 0)
        return std::nullopt;
    const double percent = std::min(100.0, double(fetched) / double(total) * 100.0);
    const int whole = int(std::floor(percent));
    if (whole == last_whole_)
        return std::nullopt;
    last_whole_ = whole;
    return Report{percent * 0.7, u"Download model: "_qs + QString::number(percent, 'f', 1) + u'%'};
}

QByteArray sha256_from_linked_etag(const QByteArray& value)
{
    QByteArray v = value.trimmed();
    if (v.startsWith("W/"))
        v = v.mid(2);
    if (v.size() >= 2 && v.startsWith('"') && v.endsWith('"'))
        v = v.mid(1, v.size() - 2);
    if (v.size() != 64)
        return {};
    for (const char c : v)
        if (!std::isxdigit(static_cast<unsigned char>(c)))
            return {};
    return v.toLower();
}

QString megabytes(qint64 bytes)
{
    return QString::number(double(bytes) / (1024.0 * 1024.0), 'f', 1);
}

QString disk_space_message(qint64 bytes_to_fetch, qint64 free_bytes, const QString& folder)
{
    return u"Not enough disk space for the model: %1 MB needed (%2 MB to download and 100 MB "
           u"to spare), but only %3 MB free in %4"_qs
        .arg(megabytes(bytes_to_fetch + model_space_reserve), megabytes(bytes_to_fetch),
             megabytes(free_bytes), folder);
}

QString model_http_error_message(int status, const QString& url, bool token_sent)
{
    QString message = u"Model download failed: HTTP %1 from %2"_qs.arg(status).arg(url);
    if (status == 401 && !token_sent)
        message += QStringLiteral(
            " (the model may need a Hugging Face token: set HF_TOKEN to a token with access to it)");
    else if (status == 401 || status == 403)
        message += QStringLiteral(" (the Hugging Face token in HF_TOKEN was refused)");
    return message;
}
