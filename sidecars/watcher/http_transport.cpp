#include "sidecars/watcher/http_transport.hpp"

#include <optional>

#include <openssl/ssl.h>

#include <boost/asio/connect.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ssl/context.hpp>
#include <boost/asio/ssl/host_name_verification.hpp>
#include <boost/asio/ssl/stream.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/core/tcp_stream.hpp>
#include <boost/beast/http/read.hpp>
#include <boost/beast/http/string_body.hpp>
#include <boost/beast/http/write.hpp>
#include <boost/beast/ssl/ssl_stream.hpp>

#include "common/result.hpp"

namespace perlune::watcher {
namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
using tcp = asio::ip::tcp;

namespace {

// Answers we care about are small JSON objects; anything bigger is refused.
constexpr std::size_t kMaxResponseBody = 256 * 1024;

std::string what_failed(const std::string& step, const beast::error_code& ec) {
  if (ec == beast::error::timeout) return step + ": timed out";
  return step + ": " + ec.message();
}

}  // namespace

struct HttpTransport::Impl {
  BackendUrl backend;
  std::chrono::milliseconds timeout;
  // Made on the first HTTPS request: setting up OpenSSL and its trust store
  // costs megabytes that a loopback http:// backend never needs.
  std::optional<asio::ssl::context> tls;

  asio::ssl::context& tls_context() {
    if (!tls) {
      tls.emplace(asio::ssl::context::tls_client);
      tls->set_default_verify_paths();
      tls->set_verify_mode(asio::ssl::verify_peer);
      tls->set_options(asio::ssl::context::default_workarounds | asio::ssl::context::no_sslv2 |
                       asio::ssl::context::no_sslv3 | asio::ssl::context::no_tlsv1 |
                       asio::ssl::context::no_tlsv1_1);
    }
    return *tls;
  }

  http::request<http::string_body> make_request(http::verb verb, const std::string& path,
                                                const std::string& bearer,
                                                const std::string& body) const {
    http::request<http::string_body> req{verb, backend.base_path + path, 11};
    const bool default_port = backend.port == (backend.tls ? 443 : 80);
    req.set(http::field::host,
            default_port ? backend.host_for_header()
                         : backend.host_for_header() + ":" + std::to_string(backend.port));
    req.set(http::field::user_agent, "perlune-watcher");
    req.set(http::field::content_type, "application/json");
    req.set(http::field::accept, "application/json");
    req.set(http::field::connection, "close");
    if (!bearer.empty()) req.set(http::field::authorization, "Bearer " + bearer);
    req.body() = body;
    req.prepare_payload();
    return req;
  }

  // Runs one exchange over `stream` (a tcp_stream or an ssl_stream over
  // one); every step shares the one deadline set on the TCP layer.
  template <class Stream>
  Result<HttpResponse> exchange(asio::io_context& ioc, Stream& stream,
                                const http::request<http::string_body>& req) {
    beast::error_code ec;
    beast::flat_buffer buffer;
    http::response_parser<http::string_body> parser;
    parser.body_limit(kMaxResponseBody);
    std::string failed;

    http::async_write(stream, req, [&](beast::error_code wec, std::size_t) {
      if (wec) {
        failed = what_failed("sending request", wec);
        return;
      }
      http::async_read(stream, buffer, parser, [&](beast::error_code rec, std::size_t) {
        if (rec) failed = what_failed("reading response", rec);
      });
    });
    ioc.run();
    if (!failed.empty()) return fail(failed);
    HttpResponse out;
    out.status = static_cast<int>(parser.get().result_int());
    out.body = std::move(parser.get().body());
    return out;
  }

  Result<HttpResponse> send(http::verb verb, const std::string& path, const std::string& bearer,
                            const std::string& body) {
    asio::io_context ioc;
    beast::error_code ec;
    tcp::resolver resolver(ioc);
    const auto endpoints = resolver.resolve(backend.host, std::to_string(backend.port), ec);
    if (ec) return fail(what_failed("resolving " + backend.host, ec));

    const auto req = make_request(verb, path, bearer, body);
    if (!backend.tls) {
      beast::tcp_stream stream(ioc);
      stream.expires_after(timeout);
      std::string failed;
      stream.async_connect(endpoints, [&](beast::error_code cec, const tcp::endpoint&) {
        if (cec) failed = what_failed("connecting", cec);
      });
      ioc.run();
      if (!failed.empty()) return fail(failed);
      ioc.restart();
      auto result = exchange(ioc, stream, req);
      stream.socket().shutdown(tcp::socket::shutdown_both, ec);
      return result;
    }

    beast::ssl_stream<beast::tcp_stream> stream(ioc, tls_context());
    // SNI, and the certificate must name the host we asked for.
    // SSL_set_tlsext_host_name, spelled out: the macro carries a C cast.
    if (SSL_ctrl(stream.native_handle(), SSL_CTRL_SET_TLSEXT_HOSTNAME, TLSEXT_NAMETYPE_host_name,
                 const_cast<char*>(backend.host.c_str())) != 1)
      return fail("TLS setup failed");
    stream.set_verify_callback(asio::ssl::host_name_verification(backend.host));
    beast::get_lowest_layer(stream).expires_after(timeout);
    std::string failed;
    beast::get_lowest_layer(stream).async_connect(
        endpoints, [&](beast::error_code cec, const tcp::endpoint&) {
          if (cec) {
            failed = what_failed("connecting", cec);
            return;
          }
          stream.async_handshake(asio::ssl::stream_base::client, [&](beast::error_code hec) {
            if (hec) failed = what_failed("TLS handshake", hec);
          });
        });
    ioc.run();
    if (!failed.empty()) return fail(failed);
    ioc.restart();
    auto result = exchange(ioc, stream, req);
    beast::get_lowest_layer(stream).socket().shutdown(tcp::socket::shutdown_both, ec);
    return result;
  }
};

HttpTransport::HttpTransport(BackendUrl backend, std::chrono::milliseconds timeout)
    : impl_(std::make_unique<Impl>()) {
  impl_->backend = std::move(backend);
  impl_->timeout = timeout;
}

HttpTransport::~HttpTransport() = default;

Result<HttpResponse> HttpTransport::post_json(const std::string& path, const std::string& bearer,
                                              const std::string& json_body) {
  try {
    return impl_->send(http::verb::post, path, bearer, json_body);
  } catch (const std::exception& e) {
    return fail(std::string("request failed: ") + e.what());
  }
}

Result<HttpResponse> HttpTransport::get_json(const std::string& path, const std::string& bearer) {
  try {
    return impl_->send(http::verb::get, path, bearer, "");
  } catch (const std::exception& e) {
    return fail(std::string("request failed: ") + e.what());
  }
}

}  // namespace perlune::watcher
