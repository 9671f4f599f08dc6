#pragma once

#include "core/ranged_download.h"

#include <QFile>

struct DownloadProbe;
class PrefixHasher;
class RangedDownloadState;

// What ended a pass of a ranged download.
enum class RangedEnding {
    Done,
    Lie,          // the host answered ranges with other bytes, again and again
    Unversioned,  // a part did not say which version of the file it is of
    Changed,      // the file is another one now (or the host describes it differently)
};

// One pass over the ranges `state` lacks, on up to `request.connections` connections to the
// address the probe resolved (asked again when it expires), writing into `file` (of the file's
// full size) and the hash as its prefix grows; `fetched` counts the bytes received. The state is
// saved as it fills. Throws DownloadCancelled and DownloadInterrupted.
RangedEnding run_ranged_session(const RangedDownloadRequest& request, const DownloadProbe& probe,
                                RangedDownloadState& state, QFile& file, PrefixHasher& hasher, qint64& fetched);
