/*
 * Fetches an installer and lets it take its final name only after the answer has been judged. The
 * body goes to a side file first; its opening bytes and size are then read back from disk and
 * weighed together with the HTTP status and headers. A non-empty problem text becomes the
 * exception. Failures while fetching, flushing, checking or renaming remove the side file before
 * the error leaves.
 */
#include "installer/steps/installer_download.h"

#include <QFile>
#include <QFileInfo>

namespace {

bool looks_like_html(const QByteArray& first_bytes)
{
    // Trimming comes before the cut to 64 bytes, so leading blank lines cannot push the tag out of
    // view: "\r\n <!DOCTYPE HTML>" is compared as "<!doctype html>".
    const QByteArray start = first_bytes.trimmed().left(64).toLower();
    return start.startsWith("<!doctype html") || start.startsWith("<html") || start.startsWith("<head")
           || start.startsWith("<body");
}

}  // namespace

QString downloaded_installer_problem(const QString& url, const DownloadResult& result,
                                     const QByteArray& first_bytes, qint64 size)
{
    // The status is tested first, so a 404 that carries an HTML page is reported as HTTP 404, not
    // as a web page.
    if (!result.ok())
        return u"Download failed: HTTP %1 from %2"_qs.arg(result.status).arg(url);
    // A prefix test, because the header may carry parameters, as in "text/html; charset=utf-8".
    if (result.header("content-type").toLower().trimmed().startsWith("text/html") || looks_like_html(first_bytes))
        return u"Download failed: %1 sent a web page, not an installer"_qs.arg(url);
    if (size <= 0)
        return u"Download failed: %1 sent an empty file"_qs.arg(url);
    // A negative content_length skips this test; with 4096 announced and 1000 on disk the text
    // says "1000 of 4096 bytes".
    if (result.content_length >= 0 && size != result.content_length)
        return u"Download failed: %1 sent %2 of %3 bytes"_qs.arg(url).arg(size).arg(result.content_length);
    return {};
}

void download_installer(const InstallContext& context, const QString& url, const QString& target)
{
    const QString partial = target + u".download"_qs;
    QFile::remove(partial);
    QFile out(partial);
    if (!out.open(QIODevice::WriteOnly | QIODevice::Truncate))
        throw VelmoraError(u"Cannot write %1: %2"_qs.arg(partial, out.errorString()));

    DownloadRequest request;
    request.cancelled = [&context] { return context.cancelled(); };
    request.url = url;
    DownloadResult result;
    try {
        result = http_download(request, out, [&context](qint64, qint64) { return !context.cancelled(); });
    } catch (const DownloadCancelled&) {
        out.close();
        QFile::remove(partial);
        // Throws the context's own cancellation if there is one; otherwise the original exception
        // goes on.
        context.throw_if_cancelled();
        throw;
    } catch (...) {
        out.close();
        QFile::remove(partial);
        throw;
    }
    if (!out.flush()) {
        // Copied before close(), which clears the error text.
        const QString reason = out.errorString();
        out.close();
        QFile::remove(partial);
        throw VelmoraError(u"Cannot write %1: %2"_qs.arg(partial, reason));
    }
    out.close();

    QByteArray first_bytes;
    QFile in(partial);
    if (in.open(QIODevice::ReadOnly))
        first_bytes = in.read(512);
    in.close();
    const QString problem = downloaded_installer_problem(url, result, first_bytes, QFileInfo(partial).size());
    if (!problem.isEmpty()) {
        QFile::remove(partial);
        throw VelmoraError(problem);
    }

    // QFile::rename does not overwrite, so an existing target has to go first.
    QFile::remove(target);
    if (!QFile::rename(partial, target)) {
        QFile::remove(partial);
        throw VelmoraError(u"Cannot save the download as %1"_qs.arg(target));
    }
    // Runnable where the file system keeps such a mark; Windows ignores it.
    QFile::setPermissions(target, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner
                                      | QFileDevice::ReadGroup | QFileDevice::ExeGroup
                                      | QFileDevice::ReadOther | QFileDevice::ExeOther);
}
