/*
 * Turns plain numbers and header values into the address, progress texts and error messages of the
 * model download, without touching network or disk. ModelDownloadProgress is the one part with
 * state: next() keeps recent samples, derives a rate from them and passes it to rate_and_time_left
 * for the wording. The other functions depend on their arguments alone.
 */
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

std::optional<ModelDownloadProgress::Report> ModelDownloadProgress::next(qint64 fetched, qint64 total,
                                                                         qint64 now_ms)
{
    if (total <= 0)
        return std::nullopt;
    constexpr qint64 window_ms = 5000;
    // Samples are taken at most every 100 ms, and also on calls that report nothing. The first
    // call stores one at once, so front() below has an element.
    if (samples_.empty() || now_ms - samples_.back().first >= 100)
        samples_.emplace_back(now_ms, fetched);
    // The oldest sample goes once its successor alone spans the window: at 5100 ms, with samples
    // at 0 and 100, the one at 0 is dropped and the rate covers 5000 ms.
    while (samples_.size() > 2 && now_ms - samples_[1].first >= window_ms)
        samples_.pop_front();
    const double percent = std::min(100.0, double(fetched) / double(total) * 100.0);
    const int whole = int(std::floor(percent));
    if (whole == last_whole_ && now_ms - last_shown_ms_ < 1000)
        return std::nullopt;
    last_whole_ = whole;
    last_shown_ms_ = now_ms;
    double rate = -1;
    const auto& [first_ms, first_fetched] = samples_.front();
    // Under 200 ms the rate stays -1, for unknown, as the span is too short or even zero. 10 MiB
    // gained over 2000 ms gives 5242880 bytes per second, shown as 5.0 MB/s.
    if (now_ms - first_ms >= 200)
        rate = double(fetched - first_fetched) * 1000.0 / double(now_ms - first_ms);
    const QString tail = rate_and_time_left(rate, std::max<qint64>(0, total - fetched));
    return Report{percent * 0.7,
                  u"Download model: "_qs + QString::number(percent, 'f', 1) + u"% — "_qs + tail, whole,
                  u"Download model: %1 of %2 MB — %3"_qs.arg(megabytes(fetched), megabytes(total), tail)};
}

QString rate_and_time_left(double bytes_per_second, qint64 bytes_left)
{
    // Comes before the general test for a negative rate, so a file that is complete on the first
    // report reads "done" and not "measuring the speed".
    if (bytes_left == 0 && bytes_per_second < 0)
        return QStringLiteral("done");
    if (bytes_per_second < 0)
        return QStringLiteral("measuring the speed");
    // Keeps the division below from a zero divisor.
    if (bytes_per_second == 0)
        return QStringLiteral("0.0 MB/s, time left unknown");
    const QString rate = QString::number(bytes_per_second / (1024.0 * 1024.0), 'f', 1) + u" MB/s"_qs;
    // Rounded up, so a remaining 0.2 s shows as 1 s. 125 s becomes "2 min 05 s left", and 3725 s
    // becomes "1 h 02 min left", with the seconds dropped.
    const qint64 seconds = qint64(std::ceil(double(bytes_left) / bytes_per_second));
    QString left;
    if (seconds < 60)
        left = u"%1 s left"_qs.arg(seconds);
    else if (seconds < 3600)
        left = u"%1 min %2 s left"_qs.arg(seconds / 60).arg(seconds % 60, 2, 10, QChar(u'0'));
    else
        left = u"%1 h %2 min left"_qs.arg(seconds / 3600).arg(seconds / 60 % 60, 2, 10, QChar(u'0'));
    return rate + u", "_qs + left;
}

QByteArray sha256_from_linked_etag(const QByteArray& value)
{
    QByteArray v = value.trimmed();
    // The weak mark stands outside the quotes, so it has to go first: W/"ab…" becomes "ab…" in
    // quotes, then ab… alone.
    if (v.startsWith("W/"))
        v = v.mid(2);
    if (v.size() >= 2 && v.startsWith('"') && v.endsWith('"'))
        v = v.mid(1, v.size() - 2);
    if (v.size() != 64)
        return {};
    // The cast matters: isxdigit is undefined for the negative values a plain char may hold.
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
    // The 100 MB in the text is written out by hand and must follow model_space_reserve when that
    // changes. For 2000 MB to fetch, the need shown is 2100.0 MB.
    return u"Not enough disk space for the model: %1 MB needed (%2 MB to download and 100 MB "
           u"to spare), but only %3 MB free in %4"_qs
        .arg(megabytes(bytes_to_fetch + model_space_reserve), megabytes(bytes_to_fetch),
             megabytes(free_bytes), folder);
}

QString model_http_error_message(int status, const QString& url, bool token_sent)
{
    // The address goes in last, so a percent sequence inside it is not taken for a placeholder.
    QString message = u"Model download failed: HTTP %1 from %2"_qs.arg(status).arg(url);
    if (status == 401 && !token_sent)
        message += QStringLiteral(
            " (the model may need a Hugging Face token: set HF_TOKEN to a token with access to it)");
    else if ((status == 401 || status == 403) && token_sent)
        message += QStringLiteral(" (the Hugging Face token in HF_TOKEN was refused)");
    return message;
}
