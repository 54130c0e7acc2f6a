/*
 * Performs a blocking HTTP or HTTPS GET on a private event loop that runs in the caller's thread.
 * http_get starts Exchange::run, which calls once() for each address in a redirect chain; once()
 * opens a new connection and exchange() sends the request and reads the answer over it. Outcomes
 * travel through optional out-parameters, and body bytes go straight to the on_body callback
 * without being stored. A stop request ends the loop from outside.
 */
#include "host/updater/http_get.hpp"

#include <array>
#include <exception>
#include <vector>

#include <openssl/ssl.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/redirect_error.hpp>
#include <boost/asio/ssl/context.hpp>
#include <boost/asio/ssl/host_name_verification.hpp>
#include <boost/asio/ssl/stream.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/core/tcp_stream.hpp>
#include <boost/beast/http/buffer_body.hpp>
#include <boost/beast/http/empty_body.hpp>
#include <boost/beast/http/parser.hpp>
#include <boost/beast/http/read.hpp>
#include <boost/beast/http/write.hpp>
#include <boost/beast/ssl/ssl_stream.hpp>

namespace perlune::updater {
namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
using tcp = asio::ip::tcp;
using Clock = std::chrono::steady_clock;

namespace {

// The most that one on_body call can receive.
constexpr std::size_t kPieceSize = 64 * 1024;

std::string what_failed(const std::string& step, const beast::error_code& ec) {
  if (ec == beast::error::timeout) return step + ": timed out";
  return step + ": " + ec.message();
}

bool is_redirect(int status) {
  return status == 301 || status == 302 || status == 303 || status == 307 || status == 308;
}

// One request and the head of its answer; the body only for 2xx.
struct Hop {
  int status = 0;
  std::optional<std::uint64_t> content_length;
  // Filled for redirects only. When a redirect carries no location, run() returns it as the final
  // answer.
  std::string location;
};

// Keeps a reference to the options and a pointer to the TLS context, so both must outlive it. The
// start time is taken once, which makes total_timeout cover the whole redirect chain rather than
// each request.
class Exchange {
 public:
  Exchange(const GetOptions& options, asio::ssl::context* tls)
      : options_(options), tls_(tls), started_(Clock::now()) {}

  // Takes the address by value because each redirect replaces it; the last one is returned in the
  // response.
  asio::awaitable<void> run(Url url, std::optional<Result<GetResponse>>& out) {
    for (int hop = 0;; ++hop) {
      std::optional<Result<Hop>> answer;
      co_await once(url, answer);
      if (!answer->ok()) {
        out = fail(answer->error());
        co_return;
      }
      const Hop& h = answer->value();
      if (is_redirect(h.status) && !h.location.empty()) {
        // With max_redirects at 3, hops 0, 1 and 2 may redirect and a redirect on hop 3 fails, so
        // at most four requests are sent.
        if (hop >= options_.max_redirects) {
          out =
              fail("too many redirects (more than " + std::to_string(options_.max_redirects) + ")");
          co_return;
        }
        // Resolved against the address that sent the redirect, not the one first asked for.
        auto next = resolve_location(url, h.location);
        if (!next) {
          out = fail("redirect refused: " + next.error());
          co_return;
        }
        url = std::move(*next);
        continue;
      }
      out = GetResponse{h.status, h.content_length, url};
      co_return;
    }
  }

 private:
  // Sets the deadline for the next step on the TCP layer.
  void arm(beast::tcp_stream& tcp_layer) {
    // The earlier limit wins. With a 30 s step and a 60 s total, a step starting 50 s in gets only
    // the 10 s that remain.
    auto deadline = Clock::now() + options_.step_timeout;
    if (options_.total_timeout) deadline = std::min(deadline, started_ + *options_.total_timeout);
    tcp_layer.expires_at(deadline);
  }

  // Each path that returns must set `out` first, since run() reads it without checking that it is
  // there.
  asio::awaitable<void> once(const Url& url, std::optional<Result<Hop>>& out) {
    auto executor = co_await asio::this_coro::executor;
    beast::error_code ec;
    // Failures are stored in ec instead of being thrown, so ec has to be tested after each
    // co_await that uses this token. The next operation overwrites it.
    auto token = asio::redirect_error(asio::use_awaitable, ec);

    tcp::resolver resolver(executor);
    const auto results = co_await resolver.async_resolve(url.host, std::to_string(url.port), token);
    if (ec) {
      out = fail(what_failed("resolving " + url.host, ec));
      co_return;
    }
    std::vector<tcp::endpoint> endpoints;
    for (const auto& r : results) {
      // Plain HTTP is allowed for loopback only, so "localhost" must stay there.
      if (!url.tls && !r.endpoint().address().is_loopback()) continue;
      endpoints.push_back(r.endpoint());
    }
    if (endpoints.empty()) {
      out = fail("resolving " + url.host + ": no usable address");
      co_return;
    }

    if (!url.tls) {
      beast::tcp_stream stream(executor);
      arm(stream);
      // Tries the endpoints in turn until one connects, all under the single deadline set above.
      co_await stream.async_connect(endpoints, token);
      if (ec) {
        out = fail(what_failed("connecting to " + url.authority(), ec));
        co_return;
      }
      // Without TLS the stream is its own TCP layer, so it is passed twice.
      co_await exchange(stream, stream, url, out);
      // `out` is already set, so an error here changes nothing.
      stream.socket().shutdown(tcp::socket::shutdown_both, ec);
      co_return;
    }

    beast::ssl_stream<beast::tcp_stream> stream(executor, *tls_);
    const bool ip_literal = [&] {
      beast::error_code parse_ec;
      asio::ip::make_address(url.host, parse_ec);
      return !parse_ec;
    }();
    // SNI names hosts only, never addresses. SSL_set_tlsext_host_name spelled
    // out: the macro carries a C cast.
    if (!ip_literal &&
        SSL_ctrl(stream.native_handle(), SSL_CTRL_SET_TLSEXT_HOSTNAME, TLSEXT_NAMETYPE_host_name,
                 const_cast<char*>(url.host.c_str())) != 1) {
      out = fail("TLS setup failed");
      co_return;
    }
    // Checks that the certificate was issued for this host, on top of the chain check that
    // verify_peer turns on. It must be in place before the handshake.
    stream.set_verify_callback(asio::ssl::host_name_verification(url.host));
    arm(beast::get_lowest_layer(stream));
    co_await beast::get_lowest_layer(stream).async_connect(endpoints, token);
    if (ec) {
      out = fail(what_failed("connecting to " + url.authority(), ec));
      co_return;
    }
    arm(beast::get_lowest_layer(stream));
    co_await stream.async_handshake(asio::ssl::stream_base::client, token);
    if (ec) {
      out = fail(what_failed("TLS handshake with " + url.authority(), ec));
      co_return;
    }
    co_await exchange(stream, beast::get_lowest_layer(stream), url, out);
    beast::get_lowest_layer(stream).socket().shutdown(tcp::socket::shutdown_both, ec);
  }

  template <class Stream>
  asio::awaitable<void> exchange(Stream& stream, beast::tcp_stream& tcp_layer, const Url& url,
                                 std::optional<Result<Hop>>& out) {
    // A separate error code from the one in once(), so results here are reported through `out`
    // alone.
    beast::error_code ec;
    auto token = asio::redirect_error(asio::use_awaitable, ec);

    http::request<http::empty_body> req{http::verb::get, url.target, 11};
    req.set(http::field::host, url.authority());
    req.set(http::field::user_agent, options_.user_agent);
    req.set(http::field::accept, "*/*");
    // Each hop opens its own connection, so the server need not keep this one alive.
    req.set(http::field::connection, "close");
    arm(tcp_layer);
    co_await http::async_write(stream, req, token);
    if (ec) {
      out = fail(what_failed("sending the request", ec));
      co_return;
    }

    beast::flat_buffer buffer;
    http::response_parser<http::buffer_body> parser;
    parser.body_limit(boost::none);  // the cap below counts what arrives
    arm(tcp_layer);
    co_await http::async_read_header(stream, buffer, parser, token);
    if (ec) {
      out = fail(what_failed("reading the response", ec));
      co_return;
    }
    Hop hop;
    hop.status = static_cast<int>(parser.get().result_int());
    if (const auto cl = parser.content_length()) hop.content_length = *cl;
    if (is_redirect(hop.status)) {
      hop.location = std::string(parser.get()[http::field::location]);
      // The redirect's body is left unread and does not count towards max_body.
      out = std::move(hop);
      co_return;
    }
    // Not a failure at this level: the status is handed back with no body delivered, so callers
    // must check it before relying on what on_body received.
    if (hop.status < 200 || hop.status > 299) {
      out = std::move(hop);
      co_return;
    }
    // Refuses early when the server announces its size. A response without a length is caught by
    // the running count below.
    if (hop.content_length && *hop.content_length > options_.max_body) {
      out = fail("the response is larger than allowed (" + std::to_string(*hop.content_length) +
                 " bytes, at most " + std::to_string(options_.max_body) + ")");
      co_return;
    }

    std::vector<std::uint8_t> piece(kPieceSize);
    std::uint64_t received = 0;
    while (!parser.is_done()) {
      // The parser moves this pointer on and lowers the size as it fills the buffer, so both are
      // set afresh each round. If 65,000 of the 65,536 bytes remain unused, n below is 536.
      parser.get().body().data = piece.data();
      parser.get().body().size = piece.size();
      arm(tcp_layer);
      co_await http::async_read(stream, buffer, parser, token);
      // Reports that the piece is full, not that the read failed; the next round offers the buffer
      // again.
      if (ec == http::error::need_buffer) ec = {};
      if (ec) {
        out = fail(what_failed("reading the response body", ec));
        co_return;
      }
      const std::size_t n = piece.size() - parser.get().body().size;
      received += n;
      // Tested before the callback, so on_body is not given more than max_body bytes in total.
      if (received > options_.max_body) {
        out = fail("the response is larger than allowed (more than " +
                   std::to_string(options_.max_body) + " bytes)");
        co_return;
      }
      // The span points into `piece`, which the next round overwrites, so the callback must copy
      // what it wants to keep. It runs on the thread that called http_get.
      if (n > 0 && options_.on_body)
        options_.on_body(std::span<const std::uint8_t>(piece.data(), n), hop.content_length);
    }
    out = std::move(hop);
  }

  const GetOptions& options_;
  asio::ssl::context* tls_;
  Clock::time_point started_;
};

}  // namespace

// Blocks until the request ends or is stopped. Standard exceptions raised inside become failed
// results.
Result<GetResponse> http_get(const Url& url, const GetOptions& options) {
  try {
    // Made for every request, since even a loopback http:// address may
    // redirect to https://; the updater asks rarely.
    asio::ssl::context tls(asio::ssl::context::tls_client);
    tls.set_default_verify_paths();
    tls.set_verify_mode(asio::ssl::verify_peer);
    tls.set_options(asio::ssl::context::default_workarounds | asio::ssl::context::no_sslv2 |
                    asio::ssl::context::no_sslv3 | asio::ssl::context::no_tlsv1 |
                    asio::ssl::context::no_tlsv1_1);

    if (options.stop.stop_requested()) return fail(kStoppedError);
    asio::io_context ioc;
    Exchange exchange(options, &tls);
    std::optional<Result<GetResponse>> out;
    std::exception_ptr thrown;
    // The handler keeps an exception that escapes the coroutine, to be rethrown once the loop has
    // ended.
    asio::co_spawn(ioc, exchange.run(url, out), [&](std::exception_ptr e) { thrown = e; });
    {
      // Stopping the loop abandons the exchange wherever it waits; its
      // sockets close with the loop.
      std::stop_callback on_stop(options.stop, [&ioc] { ioc.stop(); });
      // Returns when the exchange has finished or the loop is stopped. The stop callback is
      // unregistered at the end of this block, while the loop still exists. An answer completed
      // before the stop is still returned, because the test below looks for a missing `out` first.
      ioc.run();
    }
    // Ended by the stop, not by the exchange's own outcome.
    if (!out && options.stop.stop_requested()) return fail(kStoppedError);
    if (thrown) std::rethrow_exception(thrown);
    if (!out) return fail("the request ended without an answer");
    return std::move(*out);
  } catch (const std::exception& e) {
    return fail(std::string("request failed: ") + e.what());
  }
}

}  // namespace perlune::updater
