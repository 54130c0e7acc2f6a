#pragma once
// Cross-origin rules: the desktop app's origin by default (and the UI's
// development server in a development build), more by setting. Only listed
// origins get CORS headers, and only they may open the voice socket.
#include <string>
#include <vector>

#include "server/http/message.hpp"

namespace perlune::server::http {

class Cors {
 public:
  explicit Cors(std::vector<std::string> allowed_origins);

  static std::vector<std::string> default_origins();

  bool allowed(const std::string& origin) const;
  // Adds the CORS headers to an answer for this request (when its origin is allowed).
  void decorate(const Request& request, Response& response) const;
  // The answer to a preflight (OPTIONS with Access-Control-Request-Method).
  Response preflight(const Request& request) const;

 private:
  std::vector<std::string> origins_;
};

}  // namespace perlune::server::http
