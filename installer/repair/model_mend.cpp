/*
 * Prepares a damaged model so that only its bad byte ranges are downloaded again. The host is
 * asked about its file first, and the answer must fit the recorded model and allow partial
 * requests. Then the model is renamed to its ".part" name and the intact ranges are saved beside
 * it as already fetched. A failure at any of these points goes through `whole`, which deletes the
 * files and gives the user the reason.
 */
#include "installer/repair/model_mend.h"

#include "core/download_probe.h"
#include "core/http_client.h"
#include "core/ranged_download_state.h"
#include "installer/repair/installation_check.h"
#include "installer/steps/model_check.h"
#include "installer/steps/model_download_rules.h"
#include "installer/uninstall/uninstall_rules.h"

#include <QFile>
#include <QFileInfo>

namespace {

// Compares names exactly, including case, and the last match wins when a header is repeated; an
// absent one gives an empty value.
QByteArray header_of(const QList<std::pair<QByteArray, QByteArray>>& headers, const QByteArray& name)
{
    QByteArray value;
    for (const auto& [key, v] : headers)
        if (key == name)
            value = v;
    return value;
}

// Deletes before it returns, so by the time the caller sees `by_ranges` false the old model is
// gone.
ModelMend whole(const QString& model_path, const QString& why)
{
    remove_model_for_download(model_path);
    return {false, QStringLiteral("The whole model is downloaded again: ") + why};
}

}  // namespace

void remove_model_for_download(const QString& model_path)
{
    QFile::remove(model_path);
    QFile::remove(model_record_path(model_path));
    for (const char* suffix : {".part", ".part.etag", ".part.ranges"})
        QFile::remove(model_path + QString::fromLatin1(suffix));
}

ModelMend prepare_model_mend(const RecordedModel& model, const QList<std::pair<qint64, qint64>>& damaged,
                             const QString& hf_endpoint, const QByteArray& token)
{
    QList<std::pair<QByteArray, QByteArray>> origin_headers;
    if (!token.isEmpty())
        origin_headers = {{"Authorization", "Bearer " + token}};
    DownloadProbe probe;
    try {
        probe = probe_download(model_download_url(hf_endpoint), origin_headers, 30000);
    } catch (const VelmoraError& e) {
        return whole(model.path, QStringLiteral("the model host did not answer (%1)").arg(e.message()));
    }
    const QByteArray announced = sha256_from_linked_etag(header_of(probe.headers, "x-linked-etag"));
    if (probe.status != 200)
        return whole(model.path, QStringLiteral("the model host answered %1").arg(probe.status));
    // A host that announces no hash is let through here; the size test below still applies.
    if (!announced.isEmpty() && QString::fromLatin1(announced) != model.sha256)
        return whole(model.path, QStringLiteral("the host's model is no longer the one installed"));
    if (probe.length != model.size)
        return whole(model.path, QStringLiteral("the host's model has %1 bytes, the installed one had %2")
                                     .arg(probe.length).arg(model.size));
    if (!probe.ranges)
        return whole(model.path, QStringLiteral("the model host does not serve parts of the file"));
    if (probe.etag.isEmpty() && probe.last_modified.isEmpty())
        return whole(model.path, QStringLiteral("the model host gives no version of the file to fetch parts by"));

    // Every block that still matches counts as fetched.
    RangedDownloadState state;
    state.etag = probe.etag;
    // The modification time is kept only when there is no ETag, so the state carries a single mark
    // of the file's version.
    state.last_modified = probe.etag.isEmpty() ? probe.last_modified : QByteArray();
    state.size = model.size;
    // Saves the gaps between damaged ranges, which must be sorted and must not overlap. For size
    // 100 with 20 to 30 and 50 to 60 damaged, it adds 0 to 20, 30 to 50 and 60 to 100, and
    // `to_fetch` is 20. Damage that starts at 0 adds no empty range.
    qint64 next = 0;
    qint64 to_fetch = 0;
    for (const auto& [start, end] : damaged) {
        if (start > next)
            state.add(next, start);
        to_fetch += end - start;
        next = end;
    }
    if (next < model.size)
        state.add(next, model.size);

    // QFile::rename does not overwrite, so an older ".part" file has to go first.
    const QString part = model.path + QStringLiteral(".part");
    QFile::remove(part);
    QFile::remove(model.path + QStringLiteral(".part.etag"));
    QFile::remove(model_record_path(model.path));
    if (!QFile::rename(model.path, part))
        return whole(model.path, QStringLiteral("it could not be moved aside"));
    QFile file(part);
    // The ranges are saved only once the file has its full recorded size, because they describe
    // positions in it.
    if (!file.open(QIODevice::ReadWrite) || !file.resize(model.size) || !state.save(model.path + QStringLiteral(".part.ranges")))
        return whole(model.path, QStringLiteral("its download state could not be written"));
    return {true, QStringLiteral("Fetching %1 of the model again (%2), then checking the whole model")
                      .arg(human_size(to_fetch), counted(damaged.size(), u"damaged range"_qs, u"damaged ranges"_qs))};
}
