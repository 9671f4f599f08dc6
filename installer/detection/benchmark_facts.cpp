/*
 * Measures the volume behind an existing folder and turns an unusable answer from Qt into no
 * value.
 */
#include "installer/detection/benchmark_facts.h"

#include <QFileInfo>
#include <QStorageInfo>

#include <algorithm>

std::optional<VolumeSpace> measure_volume(const QString& folder)
{
    if (folder.isEmpty() || !QFileInfo::exists(folder))
        return std::nullopt;
    const QStorageInfo storage(folder);
    if (!storage.isValid() || !storage.isReady() || storage.bytesTotal() <= 0)
        return std::nullopt;
    // A negative count would wrap to a huge unsigned number, so it becomes 0 first.
    return VolumeSpace{quint64(storage.bytesTotal()), quint64(std::max<qint64>(0, storage.bytesAvailable()))};
}
