#include "net/loopback_http_connection.h"

#include <linux/sockios.h>
#include <sys/ioctl.h>
#include <sys/sendfile.h>
#include <sys/socket.h>

#include <algorithm>
#include <array>
#include <boost/asio/post.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/http/error.hpp>
#include <boost/beast/http/read.hpp>
#include <boost/beast/http/status.hpp>
#include <cerrno>
#include <limits>

#include "base/guard.h"
#include "base/url_codec.h"
#include "net/loopback_http_text.h"

namespace stelvane {

namespace asio = boost::asio;
namespace http = boost::beast::http;
using boost::system::error_code;

namespace {

constexpr std::size_t READ_CHUNK = 4096;
constexpr std::size_t SENDFILE_CHUNK = 256 * 1024;
// After the answer the client's unread bytes are drained for at most this
// long (and this much), so closing does not reset the answer away.
constexpr std::chrono::milliseconds LINGER_TIME{1000};
constexpr std::size_t LINGER_BYTES = 1024 * 1024;

template <class View>
std::string text_of(const View& view) {
    return std::string(view.data(), view.size());
}

}  // namespace

LoopbackConnection::LoopbackConnection(std::shared_ptr<LoopbackEngine> engine, int fd, std::string remote_addr,
                                       int remote_port)
    : engine_(std::move(engine)), fd_(fd), socket_(engine_->io()), timer_(engine_->io()) {
    request_.remote_addr = std::move(remote_addr);
    request_.remote_port = remote_port;
    // Every loopback server listens on 127.0.0.1 alone, so the local end is
    // known without asking the socket.
    request_.local_addr = "127.0.0.1";
    request_.local_port = engine_->port();
}

void LoopbackConnection::start() {
    if (read_at_once() || !wait_for_request()) return;
    read_header();
}

// The request is usually there by the time its connection is accepted.
// True when it took the connection further itself.
bool LoopbackConnection::read_at_once() {
    const std::size_t want = std::min(READ_CHUNK, engine_->setup().options.max_header_bytes);
    const ssize_t n = ::recv(fd_, buffer_.prepare(want).data(), want, 0);
    if (n < 0 && (errno == EAGAIN || errno == EINTR)) return false;
    if (n <= 0) {
        close();
        return true;
    }
    buffer_.commit(static_cast<std::size_t>(n));
    const std::string_view data(static_cast<const char*>(buffer_.data().data()), buffer_.size());
    const std::size_t end = data.find("\r\n\r\n");
    if (end != std::string_view::npos) {
        on_header(end + 4);
        return true;
    }
    if (!wait_for_request()) return true;
    read_header();
    return true;
}

bool LoopbackConnection::wait_for_request() {
    if (attached_) return true;  // its deadline runs from the accept
    if (!attach()) return false;
    arm(engine_->setup().options.request_deadline);
    return true;
}

bool LoopbackConnection::attach() {
    if (attached_) return true;
    if (phase_ == Phase::Closed) return false;
    error_code ec;
    socket_.assign(asio::ip::tcp::v4(), fd_, ec);
    if (ec) {
        close();
        return false;
    }
    attached_ = true;
    return true;
}

void LoopbackConnection::close_unless_answering() {
    if (phase_ == Phase::Reading || phase_ == Phase::Lingering) close();
}

void LoopbackConnection::arm(std::chrono::milliseconds after) {
    const unsigned generation = ++timer_generation_;
    timer_.expires_after(after);
    timer_.async_wait([self = shared_from_this(), generation](const error_code& ec) {
        // A wait that fired just before a re-arm still arrives without an error.
        if (ec || generation != self->timer_generation_) return;
        if (self->phase_ == Phase::Writing) {
            // The pending write fails and finishes the answer as unfinished.
            error_code ignored;
            self->socket_.close(ignored);
            self->fd_ = -1;
        } else if (self->phase_ != Phase::Handling) {
            self->close();
        }
    });
}

void LoopbackConnection::read_header() {
    const std::size_t limit = engine_->setup().options.max_header_bytes;
    if (buffer_.size() >= limit) return refuse(431);
    const std::size_t want = std::min(READ_CHUNK, limit - buffer_.size());
    socket_.async_read_some(buffer_.prepare(want), [self = shared_from_this()](const error_code& ec, std::size_t n) {
        if (ec || self->phase_ != Phase::Reading) return self->close();
        const std::size_t before = self->buffer_.size();
        self->buffer_.commit(n);
        const std::string_view data(static_cast<const char*>(self->buffer_.data().data()), self->buffer_.size());
        const std::size_t end = data.find("\r\n\r\n", before >= 3 ? before - 3 : 0);
        if (end == std::string_view::npos) return self->read_header();
        self->on_header(end + 4);
    });
}

bool LoopbackConnection::parse_header(std::string_view block) {
    const auto parse = [this](std::string_view text) {
        head_.emplace();
        head_->header_limit(static_cast<std::uint32_t>(text.size() + 1));
        head_->eager(false);
        // The route's own limit is applied once the route is known.
        head_->body_limit(std::numeric_limits<std::uint64_t>::max());
        error_code ec;
        head_->put(asio::buffer(text.data(), text.size()), ec);
        return ec;
    };
    error_code ec = parse(block);
    std::vector<std::string> lengths;
    if (ec == http::error::bad_content_length || ec == http::error::multiple_content_length) {
        // The route words the answer to a length it cannot use (it may have
        // headers of its own to send); the request then has no body to read.
        ec = parse(without_content_length(block, &lengths));
    }
    if (ec || !head_->is_header_done()) return false;

    const auto& message = head_->get();
    request_.method = text_of(message.method_string());
    request_.target = text_of(message.target());
    request_.version = "HTTP/" + std::to_string(message.version() / 10) + "." + std::to_string(message.version() % 10);
    for (const auto& field : message)
        request_.headers.emplace_back(text_of(field.name_string()), text_of(field.value()));
    for (std::string& length : lengths) request_.headers.emplace_back("Content-Length", std::move(length));
    const std::size_t query = request_.target.find('?');
    request_.path = url_unquote(std::string_view(request_.target).substr(0, query));
    if (query != std::string::npos) {
        for (auto& pair : parse_qsl(std::string_view(request_.target).substr(query + 1), true))
            request_.params.emplace_back(std::move(pair));
    }
    return true;
}

void LoopbackConnection::on_header(std::size_t length) {
    const std::string_view block(static_cast<const char*>(buffer_.data().data()), length);
    if (!parse_header(block)) return refuse(400);
    buffer_.consume(length);

    const LoopbackServerSetup& setup = engine_->setup();
    route_ = setup.find_route(request_.method, request_.path);
    if (!route_) {
        if (setup.fallback) return dispatch(setup.fallback);
        return refuse(404);
    }
    if (route_->options.admit) {
        LoopbackResponse early;
        bool go = false;
        try {
            go = route_->options.admit(request_, early);
        } catch (...) {
            report_uncaught_exception("loopback-http-server admission");
            early = LoopbackResponse{};
            early.status = 500;
        }
        if (!go) return answer(std::move(early));
        // Headers the route sends with every answer stay on the server's own
        // refusals below.
        admitted_headers_ = std::move(early.headers);
    }

    const auto announced = head_->content_length();
    const bool has_body = head_->chunked() || (announced && *announced > 0);
    if (!has_body) {
        request_read_whole_ = true;
        return dispatch(route_->handler);
    }
    const std::size_t limit = route_->options.max_body;
    if (limit == 0 || (announced && *announced > limit)) return refuse(413);
    if (iequals(request_.header("Expect"), "100-continue")) {
        static const std::string proceed = "HTTP/1.1 100 Continue\r\n\r\n";
        if (!wait_for_request()) return;
        asio::async_write(socket_, asio::buffer(proceed),
                          [self = shared_from_this()](const error_code& ec, std::size_t) {
                              if (ec) return self->close();
                              self->read_body();
                          });
        return;
    }
    read_body();
}

void LoopbackConnection::read_body() {
    if (!wait_for_request()) return;
    full_.emplace(std::move(*head_));
    head_.reset();
    full_->body_limit(static_cast<std::uint64_t>(route_->options.max_body));
    http::async_read(socket_, buffer_, *full_, [self = shared_from_this()](const error_code& ec, std::size_t) {
        if (self->phase_ != Phase::Reading) return self->close();
        if (ec == http::error::body_limit) return self->refuse(413);
        if (ec) return self->close();
        self->request_.body = std::move(self->full_->get().body());
        self->full_.reset();
        self->request_read_whole_ = true;
        self->dispatch(self->route_->handler);
    });
}

void LoopbackConnection::dispatch(const LoopbackHttpServer::Handler& handler) {
    phase_ = Phase::Handling;
    ++timer_generation_;
    timer_.cancel();
    head_.reset();
    if (engine_->setup().options.handler_threads <= 0) {
        answer(engine_->setup().run(handler, request_));
        return;
    }
    // Handler thread. The connection is left alone meanwhile: only the answer,
    // posted back to the serving thread, brings it back.
    engine_->run_handler([self = shared_from_this(), &handler] {
        LoopbackResponse response = self->engine_->setup().run(handler, self->request_);
        asio::post(self->engine_->io(),
                   [self, response = std::move(response)]() mutable { self->answer(std::move(response)); });
    });
}

void LoopbackConnection::refuse(int status) {
    LoopbackResponse response;
    response.status = status;
    response.headers = std::move(admitted_headers_);
    response.set_body(std::string(http::obsolete_reason(http::int_to_status(static_cast<unsigned>(status)))),
                      "text/plain; charset=utf-8");
    answer(std::move(response));
}

void LoopbackConnection::answer(LoopbackResponse response) {
    if (phase_ == Phase::Closed) return;
    phase_ = Phase::Writing;
    response_ = std::move(response);
    const LoopbackServerSetup& setup = engine_->setup();
    if (setup.request_logger) {
        guarded("loopback-http-server logger", [&] { setup.request_logger(request_, response_.status); });
    }

    const bool has_body = status_has_body(response_.status);
    body_length_ = response_.producer ? response_.stream_length
                   : response_.file   ? response_.file_length
                                      : response_.body.size();
    out_ = response_head(response_, has_body ? std::optional<std::uint64_t>(body_length_) : std::nullopt);
    if (!has_body || request_.method == "HEAD") body_length_ = 0;

    // What the socket takes at once goes now; the loop (and the write
    // deadline) only comes in for the rest.
    const bool whole_in_one = (!response_.producer && !response_.file) || body_length_ == 0;
    std::size_t sent_now = 0;
    {
        // A streamed body's head waits for the body's first bytes and leaves
        // in the same segment.
        const std::size_t body_now = whole_in_one ? static_cast<std::size_t>(body_length_) : 0;
        iovec parts[2] = {{out_.data(), out_.size()}, {response_.body.data(), body_now}};
        msghdr message{};
        message.msg_iov = parts;
        message.msg_iovlen = body_now > 0 ? 2 : 1;
        const ssize_t n = ::sendmsg(fd_, &message, MSG_NOSIGNAL | (whole_in_one ? 0 : MSG_MORE));
        if (n < 0 && errno != EAGAIN && errno != EINTR) return finish(false);
        sent_now = n > 0 ? static_cast<std::size_t>(n) : 0;
        if (sent_now == out_.size() + body_now) return whole_in_one ? finish(true) : write_body();
    }
    if (!attach()) return;
    arm(setup.options.write_timeout);
    if (whole_in_one) {
        const std::size_t head_left = sent_now < out_.size() ? out_.size() - sent_now : 0;
        const std::size_t body_done = sent_now - (out_.size() - head_left);
        const std::array<asio::const_buffer, 2> rest = {
            asio::buffer(out_.data() + out_.size() - head_left, head_left),
            asio::buffer(response_.body.data() + body_done, static_cast<std::size_t>(body_length_) - body_done)};
        asio::async_write(socket_, rest,
                          [self = shared_from_this()](const error_code& ec, std::size_t) { self->finish(!ec); });
        return;
    }
    asio::async_write(socket_, asio::buffer(out_.data() + sent_now, out_.size() - sent_now),
                      [self = shared_from_this()](const error_code& ec, std::size_t) {
                          if (ec) return self->finish(false);
                          self->write_body();
                      });
}

void LoopbackConnection::write_body() {
    if (sent_ >= body_length_) return finish(true);
    if (response_.producer) return write_produced();
    write_file();
}

void LoopbackConnection::write_produced() {
    const std::uint64_t remaining = body_length_ - sent_;
    out_.clear();
    bool ok = false;
    try {
        ok = response_.producer(static_cast<std::size_t>(sent_), static_cast<std::size_t>(remaining),
                                [this](const char* data, std::size_t size) {
                                    out_.append(data, size);
                                    return true;
                                });
    } catch (...) {
        report_uncaught_exception("loopback-http-server body");
    }
    if (!ok || out_.empty()) return finish(false);
    if (out_.size() > remaining) out_.resize(static_cast<std::size_t>(remaining));
    if (!attach()) return;
    arm(engine_->setup().options.write_timeout);
    asio::async_write(socket_, asio::buffer(out_), [self = shared_from_this()](const error_code& ec, std::size_t n) {
        if (ec) return self->finish(false);
        self->sent_ += n;
        self->write_body();
    });
}

void LoopbackConnection::write_file() {
    // The socket is non-blocking from its accept on. A bounded burst, then
    // back to the loop so the other connections get their turn while a large
    // file goes out.
    for (int burst = 0; burst < 4; ++burst) {
        off_t offset = static_cast<off_t>(response_.file_offset + sent_);
        const std::size_t want =
            static_cast<std::size_t>(std::min<std::uint64_t>(body_length_ - sent_, SENDFILE_CHUNK));
        const ssize_t n = ::sendfile(fd_, *response_.file, &offset, want);
        if (n > 0) {
            sent_ += static_cast<std::uint64_t>(n);
            if (sent_ >= body_length_) return finish(true);
            continue;
        }
        if (n < 0 && (errno == EAGAIN || errno == EINTR)) break;
        return finish(false);  // the file ended early, or the client is gone
    }
    if (!attach()) return;
    arm(engine_->setup().options.write_timeout);
    socket_.async_wait(asio::ip::tcp::socket::wait_write, [self = shared_from_this()](const error_code& wait_ec) {
        if (wait_ec) return self->finish(false);
        self->write_file();
    });
}

void LoopbackConnection::finish(bool whole) {
    if (phase_ != Phase::Writing) return;
    if (!whole && response_.on_unfinished) guarded("loopback-http-server unfinished", response_.on_unfinished);
    response_ = LoopbackResponse{};
    // A close with unread bytes in the socket resets the connection, and the
    // reset throws away what the client has not received yet. So a
    // connection closes at once only when the client has acknowledged the
    // whole answer (nothing can be lost any more) after a request that was
    // read whole with nothing behind it; any other (a refused body, extra
    // bytes, an answer still on its way) first drains what the client sends.
    if (whole && request_read_whole_ && buffer_.size() == 0 && all_acknowledged()) return close();
    linger();
}

bool LoopbackConnection::all_acknowledged() const {
    int unacknowledged = 0;
    return ::ioctl(fd_, SIOCOUTQ, &unacknowledged) == 0 && unacknowledged == 0;
}

void LoopbackConnection::linger() {
    if (!attach()) return;
    phase_ = Phase::Lingering;
    error_code ec;
    socket_.shutdown(asio::ip::tcp::socket::shutdown_send, ec);
    if (ec) return close();
    arm(std::min(LINGER_TIME, engine_->setup().options.request_deadline));
    drain();
}

void LoopbackConnection::drain() {
    buffer_.consume(buffer_.size());
    socket_.async_read_some(buffer_.prepare(READ_CHUNK),
                            [self = shared_from_this()](const error_code& ec, std::size_t n) {
                                self->drained_ += n;
                                if (ec || self->phase_ != Phase::Lingering || self->drained_ > LINGER_BYTES)
                                    return self->close();
                                self->drain();
                            });
}

void LoopbackConnection::close() {
    if (phase_ == Phase::Closed) return;
    phase_ = Phase::Closed;
    ++timer_generation_;
    timer_.cancel();
    if (attached_) {
        error_code ec;
        socket_.close(ec);
    } else {
        ::close(fd_);
    }
    fd_ = -1;
    response_ = LoopbackResponse{};
    engine_->forget(this);
}

}  // namespace stelvane
