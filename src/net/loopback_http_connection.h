#pragma once
// One accepted connection of a loopback server, on the serving thread: read
// the request under its deadline and limits, hand it to its route, write the
// answer, then close gracefully. Holds its engine, so it may finish after the
// owner of the server stopped waiting.
//
// A request that is there whole when the connection is accepted, answered by
// writes the socket takes at once, never enters the event loop: no timer, no
// registration. The socket joins the loop the first time it would have to
// wait, and the deadlines hold from there.
// Boost 1.81's string_view header uses std::ostream without including it.
#include <ostream>

#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/http/empty_body.hpp>
#include <boost/beast/http/parser.hpp>
#include <boost/beast/http/string_body.hpp>
#include <chrono>
#include <memory>
#include <optional>
#include <string>

#include "net/loopback_http_engine.h"

namespace stelvane {

class LoopbackConnection final : public std::enable_shared_from_this<LoopbackConnection> {
public:
    // `fd`: the accepted socket, non-blocking; the connection owns it.
    LoopbackConnection(std::shared_ptr<LoopbackEngine> engine, int fd, std::string remote_addr, int remote_port);

    void start();
    // A stop closes the connections that hold no request being answered.
    void close_unless_answering();

private:
    enum class Phase { Reading, Handling, Writing, Lingering, Closed };

    // Hands the socket to the event loop before its first wait; false (and
    // closed) when that fails.
    bool attach();
    // attach(), with the request's deadline from then on unless it runs already.
    bool wait_for_request();
    bool read_at_once();
    void arm(std::chrono::milliseconds after);
    void read_header();
    void on_header(std::size_t length);
    bool parse_header(std::string_view block);
    void read_body();
    void dispatch(const LoopbackHttpServer::Handler& handler);
    void refuse(int status);
    void answer(LoopbackResponse response);
    void write_body();
    void write_produced();
    void write_file();
    void finish(bool whole);
    bool all_acknowledged() const;
    void linger();
    void drain();
    void close();

    std::shared_ptr<LoopbackEngine> engine_;
    int fd_;
    bool attached_ = false;
    boost::asio::ip::tcp::socket socket_;  // open once attached
    boost::asio::steady_timer timer_;
    boost::beast::flat_buffer buffer_;
    std::optional<boost::beast::http::request_parser<boost::beast::http::empty_body>> head_;
    std::optional<boost::beast::http::request_parser<boost::beast::http::string_body>> full_;
    LoopbackRequest request_;
    const LoopbackRoute* route_ = nullptr;
    LoopbackResponse response_;
    LoopbackHeaders admitted_headers_;
    std::string out_;  // the answer's head, then each produced chunk
    std::uint64_t body_length_ = 0;
    std::uint64_t sent_ = 0;
    std::size_t drained_ = 0;
    // The whole request was read and nothing came after it: closing then
    // cannot reset the answer away, so no lingering is needed.
    bool request_read_whole_ = false;
    unsigned timer_generation_ = 0;
    Phase phase_ = Phase::Reading;
};

}  // namespace stelvane
