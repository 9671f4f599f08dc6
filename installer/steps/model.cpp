#include "installer/steps/model.h"

#include "core/http_download.h"
#include "installer/steps/model_download_rules.h"
#include "installer/steps/model_part_file.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSaveFile>
#include <QStorageInfo>

namespace {

const QString model_file_name = QStringLiteral("gemma-3-4b-it.gguf");

// The temporary file, and beside it the validator (ETag) its bytes came with: a resume asks for
// the rest only of that same file.
struct PartFiles {
    QString part;
    QString validator;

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
    }
};

QByteArray header_of(const QList<std::pair<QByteArray, QByteArray>>& headers, const QByteArray& name)
{
    for (const auto& [key, value] : headers)
        if (key == name)
            return value;
    return {};
}

enum class Outcome { Done, StartOver };

struct Fetched {
    QByteArray sha256;
    QByteArray announced_sha256;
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

    Outcome attempt(Fetched& fetched)
    {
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
        qint64 base = keep;   // bytes before this answer's body
        qint64 total = -1;    // of the whole file, when known
        bool stale = false;
        QString no_room;
        request.on_answer = [&](int status, const QList<std::pair<QByteArray, QByteArray>>& headers) {
            const QByteArray etag = header_of(headers, "etag");
            if (status == 206) {
                // Only the rest of the very file whose start is kept will do.
                const QByteArray range = header_of(headers, "content-range");
                if (!range.startsWith(QByteArray("bytes " + QByteArray::number(keep) + "-"))
                    || (!etag.isEmpty() && etag != validator)) {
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
            if (!etag.isEmpty() && !etag.startsWith("W/"))
                files_.store_validator(etag);
            else
                QFile::remove(files_.validator);
            return true;
        };
        ModelDownloadProgress progress;
        const auto report = [&](qint64 received, qint64) {
            if (context_.cancelled())
                return false;
            if (const auto r = progress.next(base + received, total))
                context_.update_progress(r->value, r->status);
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
            throw VelmoraError(u"Model download broke off after %1 MB: %2. The next installation "
                               u"continues from there."_qs.arg(megabytes(out.held()), reason));
        } catch (const VelmoraError&) {
            out.keep_for_later();
            throw;
        }

        if (!result.ok()) {
            out.keep_for_later();
            if (result.status == 416 && keep > 0)
                return Outcome::StartOver;  // the kept bytes are no start of this file
            if (out.held() == 0)
                files_.remove();
            throw VelmoraError(model_http_error_message(result.status, result.final_url, !token_.isEmpty()));
        }
        fetched.sha256 = out.finish();
        fetched.announced_sha256 = sha256_from_linked_etag(result.header("x-linked-etag"));
        fetched.bytes = out.held();
        fetched.size_known = total > 0;
        return Outcome::Done;
    }

private:
    InstallContext& context_;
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
    if (QFileInfo::exists(target)) {
        context.log(QStringLiteral("Model already uploaded, ignored"));
        return;
    }
    context.log(QStringLiteral("Download the Gemma-3-4B model (2.49 GB)..."));
    if (!QDir().mkpath(models))
        throw VelmoraError(u"Cannot create the folder "_qs + QDir::toNativeSeparators(models));

    const PartFiles files{target + u".part"_qs, target + u".part.etag"_qs};
    ModelDownload download(context, models, files, free_space);
    Fetched fetched;
    if (download.attempt(fetched) == Outcome::StartOver) {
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
    if (!fetched.size_known)
        context.log(u"Model download: %1 MB fetched"_qs.arg(megabytes(fetched.bytes)));
    QFile::remove(files.validator);
    if (!QFile::rename(files.part, target))
        throw VelmoraError(u"Cannot move the model to "_qs + QDir::toNativeSeparators(target));
    context.record().set_model({target, QFileInfo(target).size(), QString::fromLatin1(fetched.sha256)});
    context.log(QStringLiteral("✅ Model downloaded successfully."));
}
