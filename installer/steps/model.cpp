#include "installer/steps/model.h"

#include "core/http_download.h"
#include "installer/steps/gguf_check.h"
#include "installer/steps/model_blocks.h"
#include "installer/steps/model_check.h"
#include "core/ranged_download.h"
#include "installer/steps/model_download_rules.h"
#include "installer/steps/model_part_file.h"

#include <QBuffer>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QSaveFile>
#include <QStorageInfo>

#include <optional>

namespace {

const QString model_file_name = QStringLiteral("gemma-3-4b-it.gguf");

// The temporary file, and beside it the validator (ETag, else Last-Modified) its bytes came with:
// a resume asks for the rest only of that same file.
struct PartFiles {
    QString part;
    QString validator;
    QString state;  // of a download over several connections

    QByteArray stored_validator() const
    {
        QFile file(validator);
        return file.open(QIODevice::ReadOnly) ? file.readAll().trimmed() : QByteArray();
    }
    void store_validator(const QByteArray& etag) const
    {
        QSaveFile file(validator);
        if (file.open(QIODevice::WriteOnly)) {
            file.write(etag + '\n');
            file.commit();
        }
    }
    void remove() const
    {
        QFile::remove(part);
        QFile::remove(validator);
        QFile::remove(state);
    }
};

QByteArray header_of(const QList<std::pair<QByteArray, QByteArray>>& headers, const QByteArray& name)
{
    for (const auto& [key, value] : headers)
        if (key == name)
            return value;
    return {};
}

// What tells the version of the file an answer is of: its strong ETag, else its date.
QByteArray validator_of(const QList<std::pair<QByteArray, QByteArray>>& headers)
{
    const QByteArray etag = header_of(headers, "etag");
    return !etag.isEmpty() && !etag.startsWith("W/") ? etag : header_of(headers, "last-modified");
}

enum class Outcome { Done, StartOver };

struct Fetched {
    QByteArray sha256;
    QByteArray announced_sha256;
    qint64 announced_size = -1;  // X-Linked-Size, else the answer's length; -1 when neither
    qint64 bytes = 0;
    bool size_known = false;
};

class ModelDownload {
public:
    ModelDownload(InstallContext& context, const QString& models, const PartFiles& files,
                  const FreeSpaceQuery& free_space)
        : context_(context), models_(models), files_(files), free_space_(free_space)
    {
        url_ = model_download_url(context.addresses.hf_endpoint);
        token_ = context.environment.value(QStringLiteral("HF_TOKEN")).toUtf8().trimmed();
    }

    // Over several connections when the host allows; false when the file is to come as one
    // stream (what the ranged attempt kept is then where that stream continues).
    bool ranged_attempt(Fetched& fetched, int connections)
    {
        RangedDownloadRequest request;
        request.url = url_;
        if (!token_.isEmpty())
            request.origin_headers = {{"Authorization", "Bearer " + token_}};
        request.part_path = files_.part;
        request.state_path = files_.state;
        request.connections = connections;
        if (!QFile::exists(files_.state) && QFile::exists(files_.validator)) {
            request.kept_validator = files_.stored_validator();
            request.kept_prefix = QFileInfo(files_.part).size();
        }
        QString no_room;
        request.on_plan = [&](qint64 size, qint64 missing) {
            if (missing < size)
                context_.log(u"Resuming the model download after %1 MB already fetched"_qs.arg(megabytes(size - missing)));
            const qint64 free = free_space_(models_);
            if (free >= 0 && free < missing + model_space_reserve) {
                no_room = disk_space_message(missing, free, QDir::toNativeSeparators(models_));
                return false;
            }
            return true;
        };
        request.progress = [&](qint64 held, qint64 size) {
            if (context_.cancelled())
                return false;
            show(held, size);
            return true;
        };
        request.log = [&](const QString& message) { context_.log(message); };

        RangedDownloadResult result;
        try {
            result = ranged_download(request);
        } catch (const DownloadCancelled&) {
            if (!no_room.isEmpty())
                throw VelmoraError(no_room);
            context_.throw_if_cancelled();
            throw;
        } catch (const DownloadInterrupted& e) {
            QString reason = e.message();
            while (reason.endsWith(u'.'))
                reason.chop(1);
            if (e.held() == 0 && e.cause() == DownloadInterrupted::Cause::Network) {
                files_.remove();
                throw VelmoraError(u"Model download failed: "_qs + reason + u" ("_qs + url_ + u')');
            }
            if (e.cause() == DownloadInterrupted::Cause::Disk)
                throw VelmoraError(u"Model download stopped after %1 MB: %2. What was fetched is kept: make "
                                   u"room and run the installation again to continue from there."_qs
                                       .arg(megabytes(e.held()), reason));
            throw VelmoraError(u"Model download broke off after %1 MB: %2. The next installation "
                               u"continues from there."_qs.arg(megabytes(e.held()), reason));
        } catch (const HttpError& e) {
            // A host that let the first request time out would make the single stream wait as long
            // again.
            if (e.kind() == HttpError::Kind::Timeout)
                throw VelmoraError(u"Model download failed: "_qs + e.message() + u" ("_qs + url_ + u')');
            return false;  // the single stream tells what is wrong, in its words
        }
        if (!result.done) {
            if (!result.kept_validator.isEmpty())
                files_.store_validator(result.kept_validator);
            return false;
        }
        QFile::remove(files_.validator);
        fetched.sha256 = result.sha256;
        fetched.announced_sha256 = sha256_from_linked_etag(result.header("x-linked-etag"));
        fetched.bytes = result.size;
        fetched.size_known = true;
        bool linked = false;
        const qint64 linked_size = result.header("x-linked-size").toLongLong(&linked);
        fetched.announced_size = linked ? linked_size : result.size;
        return true;
    }

    Outcome attempt(Fetched& fetched)
    {
        if (QFile::exists(files_.state)) {
            const auto [prefix, etag] = collapse_ranged_state(files_.part, files_.state);
            if (prefix > 0)
                files_.store_validator(etag);
        }
        const QByteArray validator = files_.stored_validator();
        qint64 keep = validator.isEmpty() ? 0 : QFileInfo(files_.part).size();
        ModelPartFile out;
        out.open_keeping(files_.part, keep);
        if (keep > 0)
            context_.log(u"Resuming the model download after %1 MB already fetched"_qs.arg(megabytes(keep)));

        DownloadRequest request;
        request.url = url_;
        if (!token_.isEmpty())
            request.origin_headers = {{"Authorization", "Bearer " + token_}};
        request.resume_from = keep;
        request.if_range = validator;
        // A body without a length is held to twice the model's size, and to the room there is.
        const qint64 free = free_space_(models_);
        request.body_limit = free >= 0 ? std::min(model_body_limit, std::max<qint64>(free - model_space_reserve, 0))
                                       : model_body_limit;
        request.cancelled = [this] { return context_.cancelled(); };
        qint64 base = keep;   // bytes before this answer's body
        qint64 total = -1;    // of the whole file, when known
        bool stale = false;
        QString no_room;
        request.on_answer = [&](int status, const QList<std::pair<QByteArray, QByteArray>>& headers) {
            const QByteArray version = validator_of(headers);
            if (status == 206) {
                // Only the rest of the very file whose start is kept will do.
                const QByteArray range = header_of(headers, "content-range");
                if (!range.startsWith(QByteArray("bytes " + QByteArray::number(keep) + "-"))
                    || (!version.isEmpty() && version != validator)) {
                    stale = true;
                    return false;
                }
            } else if (base > 0) {
                out.start_over();  // 200: the file changed, or the server ignores ranges
                base = 0;
            }
            const QByteArray length = header_of(headers, "content-length");
            bool known = false;
            const qint64 remaining = length.toLongLong(&known);
            if (known) {
                total = base + remaining;
                const qint64 free = free_space_(models_);
                if (free >= 0 && free < remaining + model_space_reserve) {
                    no_room = disk_space_message(remaining, free, QDir::toNativeSeparators(models_));
                    return false;
                }
            }
            if (!version.isEmpty())
                files_.store_validator(version);
            else
                QFile::remove(files_.validator);
            return true;
        };
        const auto report = [&](qint64 received, qint64) {
            if (context_.cancelled())
                return false;
            show(base + received, total);
            return true;
        };

        DownloadResult result;
        try {
            result = http_download(request, out, report);
        } catch (const DownloadCancelled&) {
            out.keep_for_later();
            if (stale)
                return Outcome::StartOver;
            if (out.held() == 0)
                files_.remove();
            if (!no_room.isEmpty())
                throw VelmoraError(no_room);
            context_.throw_if_cancelled();
            throw;
        } catch (const HttpError& e) {
            out.keep_for_later();
            if (out.held() == 0) {
                files_.remove();
                throw VelmoraError(u"Model download failed: "_qs + e.message() + u" ("_qs + url_ + u')');
            }
            QString reason = e.message();
            while (reason.endsWith(u'.'))
                reason.chop(1);
            if (files_.stored_validator().isEmpty()) {
                // Nothing tells a later answer is of the same file: those bytes cannot be continued.
                files_.remove();
                throw VelmoraError(u"Model download broke off after %1 MB: %2. The server gives no version "
                                   u"of the file to continue it by: the next installation downloads it "
                                   u"again."_qs.arg(megabytes(out.held()), reason));
            }
            throw VelmoraError(u"Model download broke off after %1 MB: %2. The next installation "
                               u"continues from there."_qs.arg(megabytes(out.held()), reason));
        } catch (const VelmoraError& e) {
            out.keep_for_later();
            throw_write_failure(e, out, total);
        }

        if (!result.ok()) {
            out.keep_for_later();
            if (result.status == 416 && keep > 0)
                return Outcome::StartOver;  // the kept bytes are no start of this file
            if (out.held() == 0)
                files_.remove();
            // The token went only to the origin: a refusal from elsewhere is not the token's.
            const bool token_sent = !token_.isEmpty() && same_origin(url_, result.final_url);
            throw VelmoraError(model_http_error_message(result.status, shown_address(result.final_url), token_sent));
        }
        try {
            fetched.sha256 = out.finish();
        } catch (const VelmoraError& e) {
            out.keep_for_later();
            throw_write_failure(e, out, total);
        }
        fetched.announced_sha256 = sha256_from_linked_etag(result.header("x-linked-etag"));
        fetched.bytes = out.held();
        fetched.size_known = total > 0;
        bool linked = false;
        const qint64 linked_size = result.header("x-linked-size").toLongLong(&linked);
        fetched.announced_size = linked ? linked_size : total;
        return Outcome::Done;
    }

    // Whether the model in place is the host's, asked without taking a byte of its body: a
    // range from the model's own size on is refused (416) when the host's file is no longer,
    // and that answer still carries the size and hash the host announces. Empty when it is;
    // nullopt when the host cannot tell (the model is then kept as it is).
    std::optional<QString> check_in_place(const QString& model)
    {
        const qint64 size = QFileInfo(model).size();
        DownloadRequest request;
        request.url = url_;
        if (!token_.isEmpty())
            request.origin_headers = {{"Authorization", "Bearer " + token_}};
        request.resume_from = size;
        request.cancelled = [this] { return context_.cancelled(); };
        int status = 0;
        qint64 whole = -1;
        request.on_answer = [&](int answer, const QList<std::pair<QByteArray, QByteArray>>& headers) {
            status = answer;
            bool known = false;
            const qint64 length = header_of(headers, "content-length").toLongLong(&known);
            if (answer == 200 && known)
                whole = length;
            return false;
        };
        QBuffer nothing;
        nothing.open(QIODevice::WriteOnly);
        DownloadResult result;
        try {
            result = http_download(request, nothing);
        } catch (const DownloadCancelled&) {
            context_.throw_if_cancelled();
            if (status == 206)
                return QStringLiteral("it is shorter than the model on the server");
            if (whole >= 0 && whole != size)
                return u"it has %1 bytes, the server's model %2"_qs.arg(size).arg(whole);
            return std::nullopt;
        } catch (const HttpError& e) {
            context_.log(u"Cannot check the model against the server (%1); keeping it"_qs.arg(e.message()),
                         LogLevel::Warning);
            return std::nullopt;
        }
        if (result.status != 416)
            return std::nullopt;
        bool linked = false;
        const qint64 linked_size = result.header("x-linked-size").toLongLong(&linked);
        if (linked && linked_size != size)
            return u"it has %1 bytes, the server's model %2"_qs.arg(size).arg(linked_size);
        const QByteArray announced = sha256_from_linked_etag(result.header("x-linked-etag"));
        const QByteArray actual = file_sha256(model);
        if (!announced.isEmpty() && actual != announced)
            return u"its SHA-256 is %1, the server announced %2"_qs.arg(QString::fromLatin1(actual),
                                                                       QString::fromLatin1(announced));
        write_model_record(model, {actual, size});
        context_.record().add_other(model_record_path(model));
        return QString();
    }

private:
    // A write that failed (a full disk) after some bytes: where no length was announced, the
    // space check before the body could not catch it, so the user learns what was kept.
    [[noreturn]] void throw_write_failure(const VelmoraError& error, const ModelPartFile& out, qint64 total)
    {
        if (total >= 0 || out.held() <= 0 || context_.cancelled())
            throw error;
        if (files_.stored_validator().isEmpty()) {
            // A file no later run can continue would only take the room that is missing.
            files_.remove();
            throw VelmoraError(error.message() + u". The partial file of %1 MB was removed: the server gives no "
                                                 u"version of the file to continue it by."_qs.arg(megabytes(out.held())));
        }
        const QString kept = u"A partial file of %1 MB was kept in models/"_qs.arg(megabytes(out.held()));
        throw VelmoraError(error.message() + u". "_qs + kept + u" and will be continued by the next installation."_qs);
    }

    void show(qint64 fetched, qint64 total)
    {
        if (!clock_.isValid())
            clock_.start();
        if (const auto r = progress_.next(fetched, total, clock_.elapsed())) {
            // The line first: it tells an unattended run which status texts it stands for.
            context_.report_transfer(r->percent, r->line);
            context_.update_progress(r->value, r->status);
        }
    }

    InstallContext& context_;
    ModelDownloadProgress progress_;
    QElapsedTimer clock_;
    QString models_;
    PartFiles files_;
    const FreeSpaceQuery& free_space_;
    QString url_;
    QByteArray token_;
};

QByteArray first_bytes(const QString& path, int count)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.read(count) : QByteArray();
}

}  // namespace

void download_model(InstallContext& context, const QString& install_dir)
{
    download_model(context, install_dir,
                   [](const QString& folder) { return QStorageInfo(folder).bytesAvailable(); });
}

void download_model(InstallContext& context, const QString& install_dir, const FreeSpaceQuery& free_space)
{
    const QString models = QDir(install_dir).filePath(QStringLiteral("models"));
    const QString target = QDir(models).filePath(model_file_name);
    const PartFiles files{target + u".part"_qs, target + u".part.etag"_qs, target + u".part.ranges"_qs};
    ModelDownload download(context, models, files, free_space);
    if (QFileInfo::exists(target)) {
        // The size recorded after a verified download is the cheap test; a model without a
        // record (or whose size changed) is checked once, and replaced when it fails.
        // The header is read every time: it is cheap, and a file an earlier version took for
        // a model (one without a tensor) is not kept for good.
        const auto record = read_model_record(target);
        const qint64 size = QFileInfo(target).size();
        std::optional<QString> problem = gguf_file_problem(target);
        if (problem->isEmpty() && (!record || record->size != size))
            problem = download.check_in_place(target);
        if (!problem || problem->isEmpty()) {
            context.log(QStringLiteral("Model already uploaded, ignored"));
            return;
        }
        context.log(u"The model in place is not the expected one (%1): downloading it again"_qs.arg(*problem),
                    LogLevel::Warning);
        if (!QFile::remove(target))
            throw VelmoraError(u"Cannot remove the model "_qs + QDir::toNativeSeparators(target));
        QFile::remove(model_record_path(target));
    }
    context.log(QStringLiteral("Download the Gemma-3-4B model (2.49 GB)..."));
    if (!QDir().mkpath(models))
        throw VelmoraError(u"Cannot create the folder "_qs + QDir::toNativeSeparators(models));

    Fetched fetched;
    const int connections = download_connections(
        context.environment.value(QStringLiteral("VELMORA_DOWNLOAD_CONNECTIONS")));
    const bool in_ranges = connections > 1 && download.ranged_attempt(fetched, connections);
    if (!in_ranges && download.attempt(fetched) == Outcome::StartOver) {
        context.log(QStringLiteral("The model on the server changed: downloading it again from the start"));
        files.remove();
        if (download.attempt(fetched) == Outcome::StartOver)
            throw VelmoraError(QStringLiteral("Model download failed: the server keeps answering a range "
                                              "request with other bytes"));
    }

    // A model is never half a model, nor the wrong file: check before it takes its name.
    if (!fetched.announced_sha256.isEmpty() && fetched.sha256 != fetched.announced_sha256) {
        files.remove();
        throw VelmoraError(u"The downloaded model is damaged: its SHA-256 is %1, the server announced "
                           u"%2. The download was removed; run the installation again."_qs
                               .arg(QString::fromLatin1(fetched.sha256),
                                    QString::fromLatin1(fetched.announced_sha256)));
    }
    const QByteArray magic = first_bytes(files.part, 4);
    if (magic != "GGUF") {
        files.remove();
        throw VelmoraError(u"The downloaded file is not a GGUF model (it begins with \"%1\"); the "
                           u"download was removed."_qs
                               .arg(QString::fromLatin1(magic.toPercentEncoding(" <>!/"))));
    }
    if (fetched.announced_size >= 0 && fetched.bytes != fetched.announced_size) {
        files.remove();
        throw VelmoraError(u"The downloaded model has %1 bytes, the server announced %2; the download "
                           u"was removed. Run the installation again."_qs.arg(fetched.bytes).arg(fetched.announced_size));
    }
    // Without a hash to compare, the file must at least be a whole model: every tensor its
    // header describes inside it. Its record then holds the hash of what is on disk, read once
    // more from the start, not what the transfer believed it wrote.
    if (fetched.announced_sha256.isEmpty()) {
        const QString problem = gguf_file_problem(files.part);
        if (!problem.isEmpty()) {
            files.remove();
            throw VelmoraError(u"The downloaded file is not a GGUF model (%1); the download was removed."_qs
                                   .arg(problem));
        }
        context.throw_if_cancelled();
        fetched.sha256 = file_sha256(files.part);
        if (fetched.sha256.isEmpty()) {
            files.remove();
            throw VelmoraError(u"Cannot read the downloaded model "_qs + QDir::toNativeSeparators(files.part)
                               + u"; the download was removed."_qs);
        }
    }
    if (!fetched.size_known)
        context.log(u"Model download: %1 MB fetched"_qs.arg(megabytes(fetched.bytes)));
    QFile::remove(files.validator);
    if (!QFile::rename(files.part, target))
        throw VelmoraError(u"Cannot move the model to "_qs + QDir::toNativeSeparators(target));
    write_model_record(target, {fetched.sha256, fetched.bytes});
    context.record().add_other(model_record_path(target));
    // One more read, for the block hashes by which a later repair mends a damaged block alone.
    const auto hashes = hash_model(target, [&context](qint64, qint64) { return !context.cancelled(); });
    if (hashes && hashes->sha256.toLatin1() == fetched.sha256)
        context.record().set_model(recorded_model(target, *hashes));
    else
        context.record().set_model(recorded_model(target, {QFileInfo(target).size(), QString::fromLatin1(fetched.sha256), 0, {}}));
    context.log(QStringLiteral("✅ Model downloaded successfully."));
}
