#pragma once

#include "core/download_probe.h"

#include <QByteArray>
#include <QList>

#include <utility>

enum class RangeVerdict { Fine, Lie, Changed, WriteFailed, Unversioned };

// Whether an answer's headers (names in lower case) are those of the range [pos, end) asked
// for, of the file of `size` bytes whose version the probe saw: Fine also for an error answer,
// which is handled when its transfer ends; Lie for other bytes (a 200, another range);
// Unversioned for a part that does not say which version it is of; Changed for another file.
RangeVerdict judge_range_answer(long status, const QList<std::pair<QByteArray, QByteArray>>& headers, qint64 pos,
                                qint64 end, qint64 size, const DownloadProbe& probe);

// The first value of a header (name in lower case); empty when missing.
QByteArray header_value(const QList<std::pair<QByteArray, QByteArray>>& headers, const QByteArray& name);
