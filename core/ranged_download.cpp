#include "core/ranged_download.h"

#include "core/download_probe.h"
#include "core/prefix_hasher.h"
#include "core/ranged_download_state.h"
#include "core/ranged_session.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <tuple>


QByteArray RangedDownloadResult::header(const QByteArray& lower_case_name) const
{
    for (auto it = headers.crbegin(); it != headers.crend(); ++it)
        if (it->first == lower_case_name)
            return it->second;
    return {};
}

int download_connections(const QString& setting, int fallback)
{
    bool number = false;
    const int value = setting.trimmed().toInt(&number);
    return number ? std::clamp(value, 1, 16) : fallback;
}

std::pair<qint64, QByteArray> collapse_ranged_state(const QString& part_path, const QString& state_path)
{
    RangedDownloadState state;
    const bool usable = state.load(state_path);
    QFile::remove(state_path);
    QFile part(part_path);
    const qint64 prefix = usable ? state.prefix() : 0;
    // Beyond the prefix are gaps the size of the file: nothing a single stream may keep.
    if (!part.exists() || part.size() < prefix || !part.resize(prefix) || prefix == 0) {
        part.resize(0);
        return {0, {}};
    }
    return {prefix, state.validator()};
}

RangedDownloadResult ranged_download(const RangedDownloadRequest& request)
{
    RangedDownloadResult result;
    for (int round = 0;; ++round) {
        const auto keep_going = [&request] { return !request.progress || request.progress(0, -1); };
        const DownloadProbe probe = probe_download(request.url, request.origin_headers, request.connect_timeout_ms,
                                                   keep_going, request.probe_deadline_ms);
        result.status = probe.status;
        result.final_url = probe.final_url;
        result.headers = probe.headers;
        // Without an ETag or a date, nothing tells that two ranges are of one file.
        const bool versioned = !probe.etag.isEmpty() || !probe.last_modified.isEmpty();
        if (probe.status != 200 || !probe.ranges || probe.length < request.minimum_size || !versioned
            || request.connections < 2) {
            if (QFile::exists(request.state_path))
                std::tie(result.kept_prefix, result.kept_validator) =
                    collapse_ranged_state(request.part_path, request.state_path);
            return result;
        }
        result.size = probe.length;

        RangedDownloadState state;
        RangedDownloadState version;
        version.etag = probe.etag;
        version.last_modified = probe.etag.isEmpty() ? probe.last_modified : QByteArray();
        const bool resumed = state.load(request.state_path) && state.validator() == version.validator()
            && state.size == probe.length && QFileInfo(request.part_path).size() == probe.length;
        if (!resumed) {
            if (QFile::exists(request.state_path) && request.log)
                request.log(QStringLiteral("The file on the server changed: downloading it again from the start"));
            state = version;
            state.size = probe.length;
            if (state.validator() == request.kept_validator && round == 0)
                state.add(0, std::min(request.kept_prefix, std::min(QFileInfo(request.part_path).size(), probe.length)));
        }
        if (request.on_plan && !request.on_plan(state.size, state.size - state.held()))
            throw DownloadCancelled(QStringLiteral("Download cancelled"));

        QFile file(request.part_path);
        if (!file.open(QIODevice::ReadWrite | QIODevice::Unbuffered) || !file.resize(state.size))
            throw DownloadInterrupted(DownloadInterrupted::Cause::Disk,
                                      u"Cannot write "_qs + QDir::toNativeSeparators(request.part_path) + u": "_qs
                                          + file.errorString(),
                                      0);
        if (!state.save(request.state_path))
            throw DownloadInterrupted(DownloadInterrupted::Cause::Disk,
                                      u"Cannot write "_qs + QDir::toNativeSeparators(request.state_path), 0);

        PrefixHasher hasher(request.part_path);
        hasher.advance_to(state.prefix());
        RangedEnding ending = run_ranged_session(request, probe, state, file, hasher, result.fetched);
        if (ending == RangedEnding::Lie && request.connections > 1) {
            // Odd answers again and again: perhaps the host cannot serve several ranges at once.
            // One connection then asks for the gaps in order, from the end of the unbroken start,
            // and every finished range stays as it came: none is fetched twice, and the hash
            // still covers the whole file.
            if (request.log)
                request.log(QStringLiteral("The server answered range requests with other bytes: fetching "
                                           "the missing parts over one connection"));
            RangedDownloadRequest one = request;
            one.connections = 1;
            ending = run_ranged_session(one, probe, state, file, hasher, result.fetched);
        }
        file.close();
        if (ending == RangedEnding::Done) {
            result.sha256 = hasher.finish(state.size);
            result.done = true;
            QFile::remove(request.state_path);
            return result;
        }
        if (ending == RangedEnding::Lie || ending == RangedEnding::Unversioned) {
            // Ranges are not to be trusted here: one stream continues after what is certain.
            if (request.log)
                request.log(ending == RangedEnding::Lie
                                ? QStringLiteral("The server answered range requests with other bytes: "
                                                 "continuing as one download")
                                : QStringLiteral("The server does not say which version of the file a range is "
                                                 "of: continuing as one download"));
            std::tie(result.kept_prefix, result.kept_validator) =
                collapse_ranged_state(request.part_path, request.state_path);
            return result;
        }
        QFile::remove(request.state_path);
        if (round >= 1) {
            // The host tells the file's size or version one way and sends it another (a HEAD
            // that disagrees with GET): one stream takes the file as it comes.
            QFile::remove(request.part_path);
            if (request.log)
                request.log(QStringLiteral("The server describes the file differently from one request to the "
                                           "next: continuing as one download"));
            return result;
        }
        if (request.log)
            request.log(QStringLiteral("The file on the server changed: downloading it again from the start"));
    }
}
