#pragma once
// WebSocket hand-off: a connection whose request asks to upgrade on a
// registered path is given, stream and request, to that path's handler, which
// then owns it (accepts the WebSocket and runs its own session coroutine on
// the stream's executor). Only WebSocket code includes this header, since it
// brings in Beast.
#include <functional>
#include <map>
#include <string>

#include <boost/asio/ssl/stream.hpp>
#include <boost/beast/core/tcp_stream.hpp>
#include <boost/beast/http/message.hpp>
#include <boost/beast/http/string_body.hpp>

namespace perlune::server::http {

using BeastRequest = boost::beast::http::request<boost::beast::http::string_body>;
using PlainStream = boost::beast::tcp_stream;
using TlsStream = boost::asio::ssl::stream<boost::beast::tcp_stream>;

struct UpgradeHandler {
  std::function<void(PlainStream, BeastRequest)> plain;
  std::function<void(TlsStream, BeastRequest)> tls;
};

// Path (exact, without query) -> handler.
class UpgradeRegistry {
 public:
  void add(const std::string& path, UpgradeHandler handler) { routes_[path] = std::move(handler); }
  const UpgradeHandler* find(const std::string& path) const {
    auto it = routes_.find(path);
    return it == routes_.end() ? nullptr : &it->second;
  }

 private:
  std::map<std::string, UpgradeHandler> routes_;
};

}  // namespace perlune::server::http
