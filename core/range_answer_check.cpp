#include "core/range_answer_check.h"

QByteArray header_value(const QList<std::pair<QByteArray, QByteArray>>& headers, const QByteArray& name)
{
    for (const auto& [key, value] : headers)
        if (key == name)
            return value;
    return {};
}

RangeVerdict judge_range_answer(long status, const QList<std::pair<QByteArray, QByteArray>>& headers, qint64 pos,
                                qint64 end, qint64 size, const DownloadProbe& probe)
{
    if (status == 429 || status == 503 || (status >= 400 && status != 416))
        return RangeVerdict::Fine;  // handled when the transfer ends
    if (status == 416)
        return RangeVerdict::Changed;
    const QByteArray etag = header_value(headers, "etag");
    const QByteArray date = header_value(headers, "last-modified");
    if (!probe.etag.isEmpty() ? !etag.isEmpty() && etag != probe.etag : !date.isEmpty() && date != probe.last_modified)
        return RangeVerdict::Changed;
    if (status != 206)
        return RangeVerdict::Lie;
    // A part that does not say which version it is of could be of another file: put beside the
    // others, it would make a file that never existed.
    if ((probe.etag.isEmpty() ? date : etag).isEmpty())
        return RangeVerdict::Unversioned;
    const QByteArray expected = "bytes " + QByteArray::number(pos) + '-' + QByteArray::number(end - 1) + '/';
    const QByteArray range = header_value(headers, "content-range");
    if (!range.startsWith(expected))
        return RangeVerdict::Lie;
    bool known = false;
    const qint64 total = range.mid(expected.size()).toLongLong(&known);
    if (!known || total != size)
        return RangeVerdict::Changed;
    const QByteArray length = header_value(headers, "content-length");
    if (!length.isEmpty() && length.toLongLong() != end - pos)
        return RangeVerdict::Lie;
    return RangeVerdict::Fine;
}

