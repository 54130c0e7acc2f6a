/*
 * Accepts TCP connections, reads HTTP requests from them and writes the answers, with or without
 * TLS. The accept loop runs on the first event loop and deals connections out over all of them;
 * each connection is a coroutine in serve that reads a header, picks the body limit for its route,
 * reads the body, gets an answer and sends it. Answers not held in memory are made on a separate
 * thread pool, so slow handlers do not hold up a loop. Upgrades leave through hand_off. open must
 * succeed before port or run is called.
 */
#include "server/http/listener.hpp"

#include <array>

#include <atomic>
#include <chrono>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

#include <boost/asio/append.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/dispatch.hpp>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/redirect_error.hpp>
#include <boost/asio/signal_set.hpp>
#include <boost/asio/ssl/context.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/thread_pool.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/http/empty_body.hpp>
#include <boost/beast/http/parser.hpp>
#include <boost/beast/http/read.hpp>
#include <boost/beast/http/write.hpp>
#include <boost/beast/websocket/rfc6455.hpp>

#include "common/logging.hpp"
#include "server/http/upgrade.hpp"

namespace perlune::server::http {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace bhttp = beast::http;
using tcp = asio::ip::tcp;
using asio::awaitable;
using asio::use_awaitable;

namespace {

constexpr std::size_t kHeaderLimit = 16 * 1024;
constexpr auto kAcceptPause = std::chrono::milliseconds(250);

// Errors that mean the process or the system has run out of something, so an immediate retry would
// meet the same error.
bool out_of_descriptors(const boost::system::error_code& ec) {
  return ec == boost::asio::error::no_descriptors ||
         ec == boost::system::errc::too_many_files_open_in_system ||
         ec == boost::asio::error::no_buffer_space || ec == boost::asio::error::no_memory;
}

// Gives -1 for a character that is not a hex digit, which percent_decode takes as "leave the text
// alone".
int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Decodes in one pass, so the result is not decoded again: "%2541" becomes "%41", not "A". A
// broken or cut-off escape such as "%zz" or a final "%2" is kept as written.
std::string percent_decode(std::string_view in, bool plus_is_space) {
  std::string out;
  out.reserve(in.size());
  for (std::size_t i = 0; i < in.size(); ++i) {
    char c = in[i];
    if (c == '%' && i + 2 < in.size()) {
      int hi = hex_value(in[i + 1]), lo = hex_value(in[i + 2]);
      if (hi >= 0 && lo >= 0) {
        out += static_cast<char>(hi * 16 + lo);
        i += 2;
        continue;
      }
    }
    out += (plus_is_space && c == '+') ? ' ' : c;
  }
  return out;
}

// Splits before decoding, so an escaped "&" or "=" inside a value does not divide it.
// "/t?a=1&a=2&b" gives the path "/t", a as "1" and b as an empty string. A "+" means a space in
// the query but stays a plus in the path.
void split_target(std::string_view target, std::string& path,
                  std::map<std::string, std::string>& query) {
  auto q = target.find('?');
  path = percent_decode(target.substr(0, q), false);
  if (q == std::string_view::npos) return;
  std::string_view rest = target.substr(q + 1);
  while (!rest.empty()) {
    auto amp = rest.find('&');
    std::string_view pair = rest.substr(0, amp);
    if (!pair.empty()) {
      // Only the first "=" divides, so "x=1=2" gives x the value "1=2".
      auto eq = pair.find('=');
      std::string key = percent_decode(pair.substr(0, eq), true);
      std::string value =
          eq == std::string_view::npos ? "" : percent_decode(pair.substr(eq + 1), true);
      query.emplace(std::move(key), std::move(value));  // first occurrence wins
    }
    if (amp == std::string_view::npos) break;
    rest.remove_prefix(amp + 1);
  }
}

Request to_request(BeastRequest&& in, std::string remote) {
  Request r;
  r.method = std::string(in.method_string());
  split_target(in.target(), r.path, r.query);
  for (const auto& field : in) {
    std::string name(field.name_string());
    // Names are stored in lower case so that lookups need one spelling. The unsigned cast matters
    // because tolower is undefined for negative characters.
    for (auto& ch : name) ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
    auto [it, inserted] = r.headers.emplace(name, std::string(field.value()));
    // A header sent twice becomes one value joined by a comma, so the second does not replace the
    // first.
    if (!inserted) it->second += ", " + std::string(field.value());
  }
  r.body = std::move(in.body());
  r.remote_address = std::move(remote);
  return r;
}

bhttp::response<bhttp::string_body> to_beast(Response&& in, unsigned version, bool keep_alive) {
  bhttp::response<bhttp::string_body> out{static_cast<bhttp::status>(in.status), version};
  out.set(bhttp::field::server, "perlune-server");
  if (!in.content_type.empty()) out.set(bhttp::field::content_type, in.content_type);
  out.set(bhttp::field::cache_control, "no-store");
  // Insert adds a line where set would replace one, so repeated headers, such as two Vary lines,
  // are both sent.
  for (const auto& [name, value] : in.headers) out.insert(name, value);
  out.body() = std::move(in.body);
  out.keep_alive(keep_alive);
  // Sets the length headers from the body, so it must follow the line that moves the body in.
  out.prepare_payload();
  return out;
}

// Closes the sending side only, which tells the client that the answer is complete. The error is
// ignored because the client may already be gone.
void close_stream(PlainStream& s) {
  beast::error_code ec;
  s.socket().shutdown(tcp::socket::shutdown_send, ec);
}

}  // namespace

// Holds what the coroutines share. The order of the members matters: loops is built from options,
// ioc refers to the first loop, and the acceptor and signals are built on ioc. Destruction runs
// the other way, so the loops outlive whatever is attached to them.
struct Listener::Impl {
  ListenerOptions options;
  const Router& router;
  const UpgradeRegistry& upgrades;
  // One event loop per network thread, each connection on one of them for
  // its whole life: its handlers never run at once and never hop between
  // threads, with no strand to pass through. The first also accepts.
  std::vector<std::unique_ptr<asio::io_context>> loops;
  // Used by the accept loop alone, so it needs no lock.
  std::size_t next_loop = 0;
  asio::thread_pool pool;
  asio::io_context& ioc;
  tcp::acceptor acceptor{ioc};
  std::optional<asio::ssl::context> tls;
  asio::signal_set signals{ioc, SIGINT, SIGTERM};
  std::shared_ptr<spdlog::logger> log = logging::get("perlune::server::http");
  bool short_of_descriptors = false;  // the accepting loop's alone
  std::mutex waiting_mutex;
  // Filled from several connection loops, hence the mutex. Weak pointers keep this list from
  // holding finished answers in memory.
  std::vector<std::weak_ptr<Later>> waiting;

  Impl(ListenerOptions o, const Router& r, const UpgradeRegistry& u)
      : options(std::move(o)),
        router(r),
        upgrades(u),
        loops(make_loops(options.network_threads)),
        pool(static_cast<std::size_t>(std::max(1, options.work_threads))),
        ioc(*loops.front()) {}

  static std::vector<std::unique_ptr<asio::io_context>> make_loops(int n) {
    std::vector<std::unique_ptr<asio::io_context>> out;
    // At least one loop is made even for zero or less, since ioc needs a first one. The 1 tells
    // Asio that a single thread will run each loop.
    for (int k = 0; k < std::max(1, n); ++k) out.push_back(std::make_unique<asio::io_context>(1));
    return out;
  }

  awaitable<void> accept_loop() {
    for (;;) {
      beast::error_code ec;
      // Round robin: with three loops, connections go to 0, 1, 2 and then 0 again. The counter
      // also moves on when an accept fails.
      asio::io_context& loop = *loops[next_loop++ % loops.size()];
      tcp::socket socket =
          co_await acceptor.async_accept(loop, asio::redirect_error(use_awaitable, ec));
      if (ec) {
        // stop closes the acceptor, and that is how this loop ends; other errors concern one
        // attempt and are followed by another.
        if (!acceptor.is_open()) co_return;
        if (out_of_descriptors(ec)) {
          // The connection stays queued and the acceptor stays ready, so
          // trying again at once would only spin: wait for some to close.
          if (!short_of_descriptors) {
            log->warn("cannot accept connections: {}; pausing until descriptors are free",
                      ec.message());
          }
          // Remembers the shortage so that the warning is logged once per spell and not on each
          // retry.
          short_of_descriptors = true;
          asio::steady_timer pause(ioc, kAcceptPause);
          co_await pause.async_wait(asio::redirect_error(use_awaitable, ec));
        }
        continue;
      }
      if (short_of_descriptors) {
        log->info("accepting connections again");
        short_of_descriptors = false;
      }
      // The new socket belongs to the chosen loop, so its coroutine is started there and not on
      // the accepting loop.
      auto executor = socket.get_executor();
      if (tls) {
        asio::co_spawn(executor, serve_tls(TlsStream(PlainStream(std::move(socket)), *tls)),
                       asio::detached);
      } else {
        asio::co_spawn(executor, serve(PlainStream(std::move(socket))), asio::detached);
      }
    }
  }

  awaitable<void> serve_tls(TlsStream stream) {
    beast::error_code ec;
    // Bounds the handshake too, so a client that connects and says nothing cannot keep the socket
    // open.
    beast::get_lowest_layer(stream).expires_after(options.idle_timeout);
    co_await stream.async_handshake(asio::ssl::stream_base::server,
                                    asio::redirect_error(use_awaitable, ec));
    // Without a finished handshake no answer can be sent; leaving destroys the stream and closes
    // the socket.
    if (ec) co_return;
    co_await serve(std::move(stream));
  }

  template <class Stream>
  awaitable<void> serve(Stream stream) {
    std::string remote;
    {
      beast::error_code ec;
      auto ep = beast::get_lowest_layer(stream).socket().remote_endpoint(ec);
      // Stays empty when the peer has already gone and its address cannot be read.
      if (!ec) remote = ep.address().to_string();
    }
    // Lives across requests because a read may take in the start of the next one, which must not
    // be lost.
    beast::flat_buffer buffer;
    for (;;) {
      beast::error_code ec;
      // A parser handles a single message, so each request gets a new one.
      bhttp::request_parser<bhttp::string_body> parser;
      parser.header_limit(kHeaderLimit);
      // No limit while reading the header: the route decides once it is known.
      parser.body_limit(boost::none);
      beast::get_lowest_layer(stream).expires_after(options.idle_timeout);
      co_await bhttp::async_read_header(stream, buffer, parser,
                                        asio::redirect_error(use_awaitable, ec));
      if (ec) {
        if (ec == bhttp::error::header_limit) {
          // The request's own version may not have been read, so this and the 400 below are sent
          // as HTTP/1.1, written 11.
          co_await send(stream, Response::error(431, "Request header fields too large"), 11, false);
          co_await drain(stream);
        } else if (ec != bhttp::error::end_of_stream && ec != asio::error::eof &&
                   ec != beast::error::timeout && ec != asio::error::connection_reset) {
          co_await send(stream, Response::error(400, "Malformed request"), 11, false);
        }
        break;
      }
      const auto& header = parser.get();
      std::string path;
      std::map<std::string, std::string> ignored_query;
      // Only the path is needed to choose an upgrade or a limit; to_request splits the target
      // again for the query.
      split_target(header.target(), path, ignored_query);

      if (beast::websocket::is_upgrade(header)) {
        // An upgrade to a path with no handler falls through and is answered like an ordinary
        // request.
        if (const UpgradeHandler* h = upgrades.find(path)) {
          // An upgrade has no body; one that claims one is refused unread, before any login.
          if (parser.content_length().value_or(0) > 0 || parser.chunked()) {
            co_await send(stream, Response::error(400, "An upgrade request has no body"),
                          header.version(), false);
            break;
          }
          parser.body_limit(0);
          co_await bhttp::async_read(stream, buffer, parser,
                                     asio::redirect_error(use_awaitable, ec));
          if (ec) break;
          // The handler takes over the connection's timing; the request timeout still running here
          // would otherwise cut it off.
          beast::get_lowest_layer(stream).expires_never();
          hand_off(*h, std::move(stream), parser.release());
          // Returns instead of breaking, because the stream has been moved away and shutdown below
          // must not touch it.
          co_return;
        }
      }

      const std::size_t limit = router.body_limit(std::string(header.method_string()), path);
      // A declared length over the limit is refused before any of the body is read. A chunked body
      // declares none, so it is caught during the read below.
      if (parser.content_length() && *parser.content_length() > limit) {
        co_await send(stream, Response::error(413, "Request body too large"), header.version(),
                      false);
        co_await drain(stream);
        break;
      }
      parser.body_limit(limit);
      // Such a client waits for permission before sending its body, so this comes after the size
      // check: a body declared too large is refused instead of invited.
      if (header[bhttp::field::expect] == "100-continue") {
        bhttp::response<bhttp::empty_body> cont{bhttp::status::continue_, header.version()};
        co_await bhttp::async_write(stream, cont, asio::redirect_error(use_awaitable, ec));
        if (ec) break;
      }
      co_await bhttp::async_read(stream, buffer, parser, asio::redirect_error(use_awaitable, ec));
      if (ec == bhttp::error::body_limit) {
        co_await send(stream, Response::error(413, "Request body too large"), header.version(),
                      false);
        co_await drain(stream);
        break;
      }
      if (ec) {
        if (ec != bhttp::error::end_of_stream && ec != asio::error::eof &&
            ec != beast::error::timeout) {
          co_await send(stream, Response::error(400, "Malformed request"), header.version(), false);
        }
        break;
      }
      BeastRequest beast_request = parser.release();
      // Taken now because the request is moved away two lines further on.
      const bool keep_alive = beast_request.keep_alive();
      const unsigned version = beast_request.version();
      Request request = to_request(std::move(beast_request), remote);
      // An answer kept in memory goes out at once; anything else runs on the
      // work pool, and this coroutine resumes on its connection's own loop
      // once the answer is ready.
      // (Not a ?: around the co_await: GCC builds that wrongly.)
      std::optional<Response> response = router.answer_from_memory(request);
      if (!response) {
        // The pool thread may use request by reference because it lives in this coroutine's frame,
        // which stays suspended until dispatch has returned.
        response = co_await asio::co_spawn(
            pool, [this, &request]() -> awaitable<Response> { co_return router.dispatch(request); },
            use_awaitable);
      }
      // By now the pool thread is free again; only the coroutine waits for the later answer.
      if (response->deferred) response = co_await given(std::move(*response));
      // After a failed write the client's view of the connection is unknown, so no further request
      // is read from it.
      if (!co_await send(stream, std::move(*response), version, keep_alive)) break;
      if (!keep_alive) break;
    }
    co_await shutdown(stream);
  }

  // The answer a handler gives later, with the headers the router put on
  // its stand-in (CORS). This connection's loop waits; no thread does.
  awaitable<Response> given(Response stand_in) {
    std::shared_ptr<Later> later = std::move(stand_in.deferred);
    {
      std::lock_guard lock(waiting_mutex);
      // Entries whose answers are gone are dropped on each new wait, so the list does not grow for
      // the life of the server.
      std::erase_if(waiting, [](const std::weak_ptr<Later>& w) { return w.expired(); });
      waiting.push_back(later);
    }
    // Suspends this coroutine and wraps its resumption in a callback for when_given. Dispatch
    // sends that resumption to the connection's own loop, whichever thread supplies the answer.
    Response answer = co_await asio::async_initiate<decltype(use_awaitable), void(Response)>(
        [later](auto handler) {
          // std::function copies what it holds; the handler only moves.
          auto held = std::make_shared<decltype(handler)>(std::move(handler));
          later->when_given(
              [held](Response r) { asio::dispatch(asio::append(std::move(*held), std::move(r))); });
        },
        use_awaitable);
    // An answer that is itself marked as deferred is not waited for again.
    answer.deferred.reset();
    for (auto& h : stand_in.headers) answer.headers.push_back(std::move(h));
    co_return answer;
  }

  // Connections still waiting for a later answer hold their coroutine in
  // that answer's hands; when the loops stop, those are let go while the
  // loops still exist.
  void forget_waiting() {
    std::vector<std::weak_ptr<Later>> all;
    {
      std::lock_guard lock(waiting_mutex);
      // The list is taken out under the lock and walked after it is released, so nothing that
      // forget sets off runs while the mutex is held.
      all.swap(waiting);
    }
    for (auto& w : all) {
      if (auto later = w.lock()) later->forget();
    }
  }

  // Returns whether the whole answer was written. The timeout starts afresh here, so time spent in
  // the handler does not count against the write.
  template <class Stream>
  awaitable<bool> send(Stream& stream, Response response, unsigned version, bool keep_alive) {
    auto out = to_beast(std::move(response), version, keep_alive);
    beast::error_code ec;
    beast::get_lowest_layer(stream).expires_after(options.idle_timeout);
    co_await bhttp::async_write(stream, out, asio::redirect_error(use_awaitable, ec));
    co_return !ec;
  }

  // After refusing a body the client is still sending, read and drop the rest
  // for a bounded time before closing: closing with unread bytes resets the
  // connection, and the client would never see the answer.
  template <class Stream>
  awaitable<void> drain(Stream& stream) {
    constexpr std::size_t kMaxDrained = 64 * 1024 * 1024;
    std::array<char, 64 * 1024> scrap{};
    std::size_t drained = 0;
    // Set once before the loop, so three seconds cover the whole drain; a client trickling bytes
    // cannot extend it. The 64 MiB cap stops a fast one sooner.
    beast::get_lowest_layer(stream).expires_after(std::chrono::seconds(3));
    while (drained < kMaxDrained) {
      beast::error_code ec;
      std::size_t n = co_await stream.async_read_some(asio::buffer(scrap),
                                                      asio::redirect_error(use_awaitable, ec));
      if (ec) break;
      drained += n;
    }
  }

  // A coroutine with nothing to wait for, so that serve can await either overload in the same way.
  awaitable<void> shutdown(PlainStream& stream) {
    close_stream(stream);
    co_return;
  }
  awaitable<void> shutdown(TlsStream& stream) {
    beast::error_code ec;
    // The TLS goodbye waits for the peer's reply, so it is given five seconds at most.
    beast::get_lowest_layer(stream).expires_after(std::chrono::seconds(5));
    co_await stream.async_shutdown(asio::redirect_error(use_awaitable, ec));
  }

  // If the handler has no function for this kind of stream, the stream is destroyed on return and
  // the connection closes.
  void hand_off(const UpgradeHandler& h, PlainStream stream, BeastRequest request) {
    if (h.plain) h.plain(std::move(stream), std::move(request));
  }
  void hand_off(const UpgradeHandler& h, TlsStream stream, BeastRequest request) {
    if (h.tls) h.tls(std::move(stream), std::move(request));
  }
};

Listener::Listener(ListenerOptions options, const Router& router, const UpgradeRegistry& upgrades)
    : impl_(std::make_unique<Impl>(std::move(options), router, upgrades)) {}

// Handlers in the pool must finish first, as they use the Impl. Coroutines still waiting for an
// answer are then let go before impl_ and its loops are destroyed.
Listener::~Listener() {
  stop();
  impl_->pool.join();
  impl_->forget_waiting();
}

Result<void> Listener::open() {
  auto& i = *impl_;
  beast::error_code ec;
  auto address = asio::ip::make_address(i.options.host, ec);
  if (ec) return fail("invalid listen address \"" + i.options.host + "\"");
  tcp::endpoint endpoint(address, i.options.port);
  // Each step runs only if the one before succeeded, so ec still holds the first failure when it
  // is reported.
  i.acceptor.open(endpoint.protocol(), ec);
  if (!ec) i.acceptor.set_option(asio::socket_base::reuse_address(true), ec);
  if (!ec) i.acceptor.bind(endpoint, ec);
  if (!ec) i.acceptor.listen(asio::socket_base::max_listen_connections, ec);
  if (ec) {
    return fail("cannot listen on " + i.options.host + ":" + std::to_string(i.options.port) + ": " +
                ec.message());
  }
  // Either file name alone turns TLS on, so a half-finished setting is an error instead of a
  // server quietly speaking plain HTTP.
  if (!i.options.tls_cert_file.empty() || !i.options.tls_key_file.empty()) {
    if (i.options.tls_cert_file.empty() || i.options.tls_key_file.empty()) {
      return fail("TLS needs both a certificate and a key");
    }
    i.tls.emplace(asio::ssl::context::tls_server);
    // Rules out the older protocols, leaving TLS 1.2 and later.
    i.tls->set_options(asio::ssl::context::default_workarounds | asio::ssl::context::no_sslv2 |
                       asio::ssl::context::no_sslv3 | asio::ssl::context::no_tlsv1 |
                       asio::ssl::context::no_tlsv1_1);
    i.tls->use_certificate_chain_file(i.options.tls_cert_file, ec);
    if (ec) return fail("cannot read TLS certificate: " + ec.message());
    i.tls->use_private_key_file(i.options.tls_key_file, asio::ssl::context::pem, ec);
    if (ec) return fail("cannot read TLS key: " + ec.message());
  }
  return {};
}

// Asks the socket, so with a configured port of 0 it gives the one the system chose. It throws if
// the acceptor is not open.
std::uint16_t Listener::port() const { return impl_->acceptor.local_endpoint().port(); }

// Blocks the calling thread, which serves as the first loop's thread, until stop takes effect. The
// other loops are stopped and joined next, then the pool is drained.
void Listener::run() {
  auto& i = *impl_;
  i.signals.async_wait([this](const beast::error_code& ec, int signal) {
    // Cancelling the wait in stop also calls this, with an error set, and must not start a second
    // stop.
    if (ec) return;
    impl_->log->info("signal {} received, stopping", signal);
    stop();
  });
  asio::co_spawn(i.ioc, i.accept_loop(), asio::detached);
  // The other loops have nothing to do until a connection comes.
  std::vector<asio::executor_work_guard<asio::io_context::executor_type>> busy;
  std::vector<std::thread> threads;
  for (std::size_t n = 1; n < i.loops.size(); ++n) {
    // Without a guard, run on an idle loop would return at once and its thread would end before
    // the first connection.
    busy.push_back(asio::make_work_guard(*i.loops[n]));
    threads.emplace_back([&i, n] { i.loops[n]->run(); });
  }
  i.ioc.run();
  // Stopping overrides the guards, so the threads can be joined; connections still open on these
  // loops are not waited for.
  for (std::size_t n = 1; n < i.loops.size(); ++n) i.loops[n]->stop();
  for (auto& t : threads) t.join();
  // Handlers already running finish (their writes are committed) before we return.
  i.pool.join();
}

// Only posts the request and returns, so it can be called from another thread and more than once.
// The acceptor and signals are touched on the first loop, where their other handlers run. Called
// before run, it takes effect once run starts.
void Listener::stop() {
  auto& i = *impl_;
  asio::post(i.ioc, [&i] {
    beast::error_code ec;
    i.acceptor.close(ec);
    i.signals.cancel(ec);
    i.ioc.stop();
  });
}

// Shares the pool with request handlers, so a long job leaves them one thread fewer.
void Listener::post_work(std::function<void()> job) { asio::post(impl_->pool, std::move(job)); }

}  // namespace perlune::server::http
