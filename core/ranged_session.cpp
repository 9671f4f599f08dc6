#include "core/ranged_session.h"

#include "core/download_probe.h"
#include "core/prefix_hasher.h"
#include "core/range_answer_check.h"
#include "core/ranged_download_state.h"
#include "core/web_origin.h"
#include "core/web_transfer.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>

#include <curl/curl.h>

#include <map>
#include <memory>
#include <optional>
#include <vector>

namespace {

using Ending = RangedEnding;

constexpr int retries = 3;
constexpr qint64 smallest_piece = 1024 * 1024;      // never a range smaller than this on its own
constexpr qint64 largest_piece = 16 * 1024 * 1024;  // ranges in flight bound the unhashed tail
constexpr qint64 save_every = 4 * 1024 * 1024;      // bytes a kill may cost at most, about
constexpr qint64 progress_resets_retries = 1024 * 1024;
constexpr int poll_ms = 100;
constexpr qint64 error_body_limit = 64 * 1024;  // of an error answer, whose status is all we use
constexpr int lie_limit = 3;  // answers with other bytes before ranges are given up

using Verdict = RangeVerdict;

struct Connection {
    CurlHandle handle;
    CURL* easy = nullptr;
    char error[CURL_ERROR_SIZE] = {};
    bool running = false;   // in the multi handle
    bool has_job = false;
    qint64 start = 0, pos = 0, end = 0;  // the job: [pos, end) still to come
    qint64 marked = 0;      // bytes before this are in the state
    qint64 attempt_bytes = 0;
    int failures = 0;
    qint64 not_before_ms = 0;
    QByteArray range;       // the Range value asked for
    int address = 0;        // which resolved address the request went to
    // The answer being read.
    long status = 0;
    QList<std::pair<QByteArray, QByteArray>> headers;
    bool checked = false;
    Verdict verdict = Verdict::Fine;
    qint64 error_bytes = 0;
    long retry_after_s = -1;
    class Session* session = nullptr;
};

class Session {
public:
    Session(const RangedDownloadRequest& request, const DownloadProbe& probe, RangedDownloadState& state,
            QFile& file, PrefixHasher& hasher, qint64& fetched)
        : request_(request), probe_(probe), state_(state), file_(file), hasher_(hasher), fetched_(fetched),
          multi_(curl_multi_init(), &curl_multi_cleanup)
    {
        allowed_ = std::max(1, request.connections);
        connections_.resize(size_t(allowed_));
        for (Connection& c : connections_)
            setup(c);
        for (const auto& [start, end] : state_.missing())
            missing_.emplace(start, end);
        aim();
        clock_.start();
    }
    ~Session()
    {
        for (Connection& c : connections_) {
            if (c.running)
                curl_multi_remove_handle(multi_.get(), c.easy);
        }
    }

    Ending run()
    {
        for (;;) {
            if (request_.progress && !request_.progress(state_held(), state_.size)) {
                stop_all();
                throw DownloadCancelled(QStringLiteral("Download cancelled"));
            }
            hand_out_jobs();
            if (missing_.empty() && !any_job()) {
                mark_all();
                save();
                return Ending::Done;
            }
            int running = 0;
            curl_multi_perform(multi_.get(), &running);
            if (const auto ending = collect())
                return *ending;
            climb_back();
            mark_all();
            if (state_.held() - saved_held_ >= save_every || (clock_.elapsed() - saved_ms_ > 1000))
                save();
            // A connection that just finished takes its next range at once, not after a wait.
            if (!freed_)
                curl_multi_poll(multi_.get(), nullptr, 0, poll_ms, nullptr);
            freed_ = false;
        }
    }

    void stop_all()
    {
        for (Connection& c : connections_)
            if (c.running) {
                curl_multi_remove_handle(multi_.get(), c.easy);
                c.running = false;
            }
        mark_all();
        save();
    }

    static size_t on_header(char* data, size_t size, size_t count, void* user)
    {
        auto* c = static_cast<Connection*>(user);
        const QByteArray line = QByteArray(data, qsizetype(size * count)).trimmed();
        if (line.startsWith("HTTP/")) {
            c->headers.clear();
            c->checked = false;
        } else if (const qsizetype colon = line.indexOf(':'); colon > 0) {
            c->headers.append({line.left(colon).trimmed().toLower(), line.mid(colon + 1).trimmed()});
        } else if (line.isEmpty() && !c->checked) {
            curl_easy_getinfo(c->easy, CURLINFO_RESPONSE_CODE, &c->status);
            if (c->status >= 200) {
                c->checked = true;
                c->verdict = c->session->judge(*c);
                if (c->verdict != Verdict::Fine)
                    return 0;
                if (c->status == 206 && c->address == c->session->address_) {
                    c->session->address_served_ = true;
                    c->session->unserved_addresses_ = 0;
                }
            }
        }
        return size * count;
    }

    static size_t on_body(char* data, size_t size, size_t count, void* user)
    {
        auto* c = static_cast<Connection*>(user);
        const qint64 bytes = qint64(size * count);
        if (c->status != 206) {
            // An error answer's body: only its status matters, and one without end must not
            // hold the connection.
            c->error_bytes += bytes;
            return c->error_bytes > error_body_limit ? 0 : size_t(bytes);
        }
        const qint64 take = std::min(bytes, c->end - c->pos);
        if (take > 0) {
            QFile& file = c->session->file_;
            bool written = file.seek(c->pos);
            // A short write is how a full disk starts; the next one tells why.
            for (qint64 done = 0; written && done < take;) {
                const qint64 n = file.write(data + done, take - done);
                written = n > 0;
                done += std::max<qint64>(n, 0);
            }
            if (!written) {
                c->verdict = Verdict::WriteFailed;
                c->session->write_error_ = file.errorString();
                return 0;
            }
            c->pos += take;
            c->attempt_bytes += take;
            c->session->fetched_ += take;
        }
        // Beyond the range asked (or left after a split): the rest is not ours.
        return take == bytes ? size_t(bytes) : 0;
    }

private:
    Verdict judge(const Connection& c) const
    {
        return judge_range_answer(c.status, c.headers, c.pos, c.end, state_.size, probe_);
    }

    // The resolved address, and the origin's headers when it is on the origin.
    void aim()
    {
        origin_.reset();
        if (same_origin(request_.url, probe_.final_url))
            origin_ = header_list(request_.origin_headers);
    }

    void setup(Connection& c)
    {
        c.handle = new_web_transfer({.connect_timeout_ms = request_.connect_timeout_ms,
                                     .minimum_rate = std::max(1, request_.minimum_rate),
                                     .stall_timeout_s = request_.stall_timeout_s,
                                     .buffer_size = 512L * 1024L},
                                    c.error);
        c.easy = c.handle.get();
        c.session = this;
        CURL* h = c.easy;
        curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, &Session::on_body);
        curl_easy_setopt(h, CURLOPT_WRITEDATA, &c);
        curl_easy_setopt(h, CURLOPT_HEADERFUNCTION, &Session::on_header);
        curl_easy_setopt(h, CURLOPT_HEADERDATA, &c);
        curl_easy_setopt(h, CURLOPT_PRIVATE, &c);
    }

    bool any_job() const
    {
        for (const Connection& c : connections_)
            if (c.has_job)
                return true;
        return false;
    }

    int busy_connections() const
    {
        int n = 0;
        for (const Connection& c : connections_)
            n += c.has_job ? 1 : 0;
        return n;
    }

    qint64 piece() const
    {
        return std::clamp(state_.size / (qint64(request_.connections) * 8), smallest_piece, largest_piece);
    }

    void hand_out_jobs()
    {
        const qint64 now = clock_.elapsed();
        for (Connection& c : connections_) {
            if (c.has_job && !c.running && now >= c.not_before_ms)
                start(c);
        }
        for (Connection& c : connections_) {
            if (c.has_job || busy_connections() >= allowed_)
                continue;
            if (!missing_.empty()) {
                auto first = missing_.begin();
                const qint64 start_at = first->first;
                const qint64 end_at = std::min(first->second, start_at + piece());
                const qint64 rest_end = first->second;
                missing_.erase(first);
                if (end_at < rest_end)
                    missing_.emplace(end_at, rest_end);
                c.has_job = true;
                c.start = c.pos = c.marked = start_at;
                c.end = end_at;
                c.failures = 0;
                start(c);
            } else if (Connection* victim = largest_running()) {
                // Work stealing: the slowest range's second half goes to the idle connection.
                const qint64 middle = victim->pos + (victim->end - victim->pos) / 2;
                c.has_job = true;
                c.start = c.pos = c.marked = middle;
                c.end = victim->end;
                c.failures = 0;
                victim->end = middle;
                start(c);
            }
        }
    }

    Connection* largest_running()
    {
        Connection* best = nullptr;
        for (Connection& c : connections_)
            if (c.running && c.status == 206 && c.end - c.pos >= 2 * smallest_piece / 4
                && (!best || c.end - c.pos > best->end - best->pos))
                best = &c;
        return best;
    }

    void start(Connection& c)
    {
        c.range = QByteArray::number(c.pos) + '-' + QByteArray::number(c.end - 1);
        const QByteArray url = probe_.final_url.toUtf8();
        curl_easy_setopt(c.easy, CURLOPT_URL, url.constData());
        curl_easy_setopt(c.easy, CURLOPT_RANGE, c.range.constData());
        curl_easy_setopt(c.easy, CURLOPT_HTTPHEADER, origin_.get());
        c.error[0] = 0;
        c.status = 0;
        c.headers.clear();
        c.checked = false;
        c.verdict = Verdict::Fine;
        c.attempt_bytes = 0;
        c.error_bytes = 0;
        c.address = address_;
        curl_multi_add_handle(multi_.get(), c.easy);
        c.running = true;
    }

    // Handles finished transfers; an ending when the session cannot go on.
    std::optional<Ending> collect()
    {
        int left = 0;
        while (CURLMsg* message = curl_multi_info_read(multi_.get(), &left)) {
            if (message->msg != CURLMSG_DONE)
                continue;
            Connection* c = nullptr;
            curl_easy_getinfo(message->easy_handle, CURLINFO_PRIVATE, &c);
            const CURLcode code = message->data.result;
            curl_multi_remove_handle(multi_.get(), c->easy);
            c->running = false;
            if (c->verdict == Verdict::WriteFailed) {
                stop_all();
                throw DownloadInterrupted(DownloadInterrupted::Cause::Disk,
                                          u"Cannot write "_qs + QDir::toNativeSeparators(file_.fileName())
                                              + u": "_qs + write_error_, state_.held());
            }
            if (c->verdict == Verdict::Lie && ++lies_ < lie_limit) {
                // One odd answer late in a long download: that range is asked again, and every
                // finished one kept.
                if (request_.log)
                    request_.log(QStringLiteral("The server answered a range request with other bytes: "
                                                "asking for that part again"));
                c->not_before_ms = clock_.elapsed() + request_.first_retry_delay_ms;
                freed_ = true;
                continue;
            }
            if (c->verdict != Verdict::Fine) {
                stop_all();
                return c->verdict == Verdict::Changed ? Ending::Changed
                    : c->verdict == Verdict::Unversioned ? Ending::Unversioned
                                                         : Ending::Lie;
            }
            freed_ = true;
            if (c->pos >= c->end) {
                mark(*c);
                c->has_job = false;
                continue;
            }
            if (const auto ending = failed(*c, code))
                return ending;
        }
        return std::nullopt;
    }

    // The host takes fewer connections at once than we have open.
    void fewer()
    {
        allowed_ = std::max(1, std::min(allowed_, busy_connections()) - 1);
        climb_mark_ = fetched_;
        // Refused right after a climb: the host has a firm cap, to be tried less and less often.
        if (climbed_)
            climb_step_ = std::min<qint64>(climb_step_ * 2, qint64(1) << 40);
        climbed_ = false;
    }

    // A refusal may have been a burst: after enough bytes without one, one more connection.
    void climb_back()
    {
        if (allowed_ < request_.connections && fetched_ - climb_mark_ >= climb_step_) {
            climbed_ = true;
            ++allowed_;
            climb_mark_ = fetched_;
        }
    }

    bool others_running(const Connection& self) const
    {
        for (const Connection& c : connections_)
            if (&c != &self && c.running)
                return true;
        return false;
    }

    enum class Resolved { Fresh, Changed, Failed };

    // Signed addresses expire: the origin is asked again (its headers go to it alone, as on the
    // first request) and the download goes on at the new address with the ranges it holds.
    Resolved resolve_again()
    {
        DownloadProbe fresh;
        const auto keep_going = [this] { return !request_.progress || request_.progress(state_held(), state_.size); };
        try {
            fresh = probe_download(request_.url, request_.origin_headers, request_.connect_timeout_ms, keep_going,
                                   request_.probe_deadline_ms);
        } catch (const HttpError&) {
            return Resolved::Failed;
        } catch (const DownloadCancelled&) {
            stop_all();
            throw;
        }
        if (fresh.status != 200)
            return Resolved::Failed;
        if (fresh.length != state_.size || fresh.etag != probe_.etag
            || (probe_.etag.isEmpty() && fresh.last_modified != probe_.last_modified))
            return Resolved::Changed;
        if (request_.log)
            request_.log(u"The download address %1 was refused: asking %2 for a new one"_qs.arg(
                shown_address(probe_.final_url), shown_address(request_.url)));
        probe_ = fresh;
        ++address_;
        if (!address_served_)
            ++unserved_addresses_;
        address_served_ = false;
        aim();
        return Resolved::Fresh;
    }

    std::optional<Ending> failed(Connection& c, CURLcode code)
    {
        mark(c);
        if (c.attempt_bytes >= progress_resets_retries)
            c.failures = 0;
        const bool refused_address = c.status == 401 || c.status == 403 || c.status == 404 || c.status == 410;
        if (refused_address && c.address != address_) {
            c.not_before_ms = 0;  // another connection has resolved the address again meanwhile
            return std::nullopt;
        }
        // An address that served ranges and now refuses them has expired. One that never served
        // any may have expired on the way (a slow answer, a long wait to retry), but a host that
        // keeps handing out addresses it refuses is refusing for real.
        if (refused_address && (address_served_ || unserved_addresses_ < 2)) {
            const Resolved resolved = resolve_again();
            if (resolved == Resolved::Changed) {
                stop_all();
                return Ending::Changed;
            }
            if (resolved == Resolved::Fresh) {
                c.not_before_ms = 0;
                return std::nullopt;
            }
        }
        // A reset or refused connection while others deliver: the host takes only so many.
        const bool refused_connection = c.status == 0 && c.attempt_bytes == 0
            && (code == CURLE_RECV_ERROR || code == CURLE_SEND_ERROR || code == CURLE_GOT_NOTHING
                || code == CURLE_COULDNT_CONNECT);
        if (refused_connection && others_running(c)) {
            fewer();
            if (request_.log)
                request_.log(u"The server refused a connection (%1): going on with %2 at once"_qs.arg(
                    c.error[0] ? QString::fromUtf8(c.error) : QString::fromUtf8(curl_easy_strerror(code)))
                                 .arg(allowed_));
            missing_.emplace(c.pos, c.end);
            c.has_job = false;
            return std::nullopt;
        }
        ++c.failures;
        QString reason;
        qint64 delay = qint64(request_.first_retry_delay_ms) << std::min(c.failures - 1, 10);
        if (c.status == 429 || c.status == 503) {
            // The host asks for fewer connections at once.
            fewer();
            bool known = false;
            const qint64 after = header_value(c.headers, "retry-after").toLongLong(&known);
            if (known && after >= 0)
                delay = std::min<qint64>(after, 60) * 1000;
            reason = u"HTTP %1 from %2"_qs.arg(c.status).arg(shown_address(probe_.final_url));
        } else if (c.status >= 300 && c.status != 206) {
            reason = u"HTTP %1 from %2"_qs.arg(c.status).arg(shown_address(probe_.final_url));
        } else {
            reason = c.error[0] ? QString::fromUtf8(c.error) : QString::fromUtf8(curl_easy_strerror(code));
            if (code == CURLE_OK || code == CURLE_WRITE_ERROR)
                reason = QStringLiteral("the connection closed before the range was complete");
        }
        if (c.failures > retries) {
            stop_all();
            throw DownloadInterrupted(DownloadInterrupted::Cause::Network, reason, state_.held());
        }
        if (request_.log)
            request_.log(u"A download connection failed (%1); trying that part again"_qs.arg(reason));
        c.not_before_ms = clock_.elapsed() + delay;
        // A connection over the allowed count gives its range back rather than wait for a slot.
        if (busy_connections() > allowed_) {
            missing_.emplace(c.pos, c.end);
            c.has_job = false;
        }
        return std::nullopt;
    }

    void mark(Connection& c)
    {
        if (c.pos > c.marked) {
            state_.add(c.marked, c.pos);
            c.marked = c.pos;
        }
    }

    void mark_all()
    {
        for (Connection& c : connections_)
            if (c.has_job)
                mark(c);
        hasher_.advance_to(state_.prefix());
    }

    qint64 state_held()
    {
        mark_all();
        return state_.held();
    }

    void save()
    {
        if (!state_.validator().isEmpty())
            state_.save(request_.state_path);
        saved_held_ = state_.held();
        saved_ms_ = clock_.elapsed();
    }

    const RangedDownloadRequest& request_;
    DownloadProbe probe_;  // where the ranges are asked; renewed when the address expires
    RangedDownloadState& state_;
    QFile& file_;
    PrefixHasher& hasher_;
    qint64& fetched_;
    std::unique_ptr<CURLM, decltype(&curl_multi_cleanup)> multi_;
    HeaderList origin_;
    std::vector<Connection> connections_;
    std::map<qint64, qint64> missing_;  // not handed out yet
    int allowed_ = 1;
    qint64 climb_mark_ = 0;  // bytes fetched at the last refusal or climb
    qint64 climb_step_ = std::max<qint64>(request_.climb_back_bytes, 1);
    bool climbed_ = false;   // no refusal since the last climb
    int address_ = 0;        // grows with every new resolved address
    bool address_served_ = false;
    int unserved_addresses_ = 0;  // addresses in a row that were refused before serving a range
    int lies_ = 0;
    bool freed_ = false;
    QString write_error_;
    QElapsedTimer clock_;
    qint64 saved_held_ = 0;
    qint64 saved_ms_ = 0;
};

}  // namespace

RangedEnding run_ranged_session(const RangedDownloadRequest& request, const DownloadProbe& probe,
                                RangedDownloadState& state, QFile& file, PrefixHasher& hasher, qint64& fetched)
{
    Session session(request, probe, state, file, hasher, fetched);
    return session.run();
}
