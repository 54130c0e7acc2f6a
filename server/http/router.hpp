#pragma once
// Routes by method and path pattern ("/tasks/{id}/comments"). A matched
// handler runs with a RequestContext that carries the path parameters and,
// for routes that need it, the authenticated user id taken from the bearer
// token. Handlers run on the work pool, never on a network thread.
#include <atomic>
#include <cstddef>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "server/http/answer_cache.hpp"
#include "server/http/cors.hpp"
#include "server/http/message.hpp"

namespace perlune::server::http {

class RequestContext {
 public:
  RequestContext(const Request& request, std::map<std::string, std::string> params,
                 std::optional<std::string> user_id);

  const Request& request() const { return request_; }
  // The signed-in user; only routes registered with auth set have one.
  const std::string& user_id() const;
  bool authenticated() const { return user_id_.has_value(); }
  // A path parameter of the pattern, e.g. param("id") for "/tasks/{id}".
  const std::string& param(const std::string& name) const;
  std::optional<std::string> query(const std::string& name) const;
  // The body as a JSON object; answers 400 when it is not one.
  Json json_body() const;

 private:
  const Request& request_;
  std::map<std::string, std::string> params_;
  std::optional<std::string> user_id_;
};

using Handler = std::function<Response(RequestContext&)>;

// Whose bearer token a request carries.
struct Identity {
  std::string user_id;
  bool verified = false;  // the account's e-mail address is confirmed
  // When the token stops being accepted (seconds since the epoch); 0 when
  // that is not known, and then no answer made with it is kept.
  std::int64_t expires_at = 0;
};

// Turns the bearer token into an identity, or nullopt when it is refused.
using Authenticator = std::function<std::optional<Identity>(const std::string& token)>;

struct RouteOptions {
  bool auth = true;  // require a valid bearer token
  // Larger bodies answer 413; without a value, the server's default limit.
  std::optional<std::size_t> max_body = std::nullopt;
  // Only for accounts whose e-mail address is confirmed (403 otherwise).
  bool verified = false;
  // A GET whose answer follows from stored data alone (not the clock): with
  // keep_answers on, it is kept and given again until anything is written.
  bool keep_answer = false;
};

class Router {
 public:
  Router(Authenticator authenticator, Cors cors,
         std::size_t default_body_limit = kDefaultBodyLimit);

  // Registers a handler. Literal segments win over {parameters} when both match.
  void add(const std::string& method, const std::string& pattern, Handler handler,
           RouteOptions options = {});

  // The body limit for the route that will serve this request (its own, or
  // the default when it has none or nothing matches).
  std::size_t body_limit(const std::string& method, const std::string& path) const;

  // Answers one request: CORS and preflight, 404/405, authentication,
  // the handler, and errors as {"detail": ...}. Never throws.
  Response dispatch(const Request& request) const;

  // Keeps the answers of keep_answer routes while version stays put.
  void keep_answers(AnswerCache::Version version);
  // The answer dispatch would give, when it is kept in memory: no database,
  // no waiting, so a network thread may call it. Never throws.
  std::optional<Response> answer_from_memory(const Request& request) const;

  // The origins allowed to call (the voice socket allows the same).
  const Cors& cors() const { return cors_; }

  static constexpr std::size_t kDefaultBodyLimit = 1024 * 1024;
  static constexpr const char* kUnverifiedMessage =
      "Confirm your email address first: open the link or enter the code from the email we sent.";

 private:
  struct Route {
    std::string method;
    std::vector<std::string> segments;
    Handler handler;
    RouteOptions options;
  };
  struct Match {
    const Route* route;
    std::map<std::string, std::string> params;
  };
  // Best match per method for the path (literal segments beat parameters).
  std::vector<Match> matches(const std::string& path) const;
  Response handle(const Request& request) const;
  Response run(const Route& route, const Request& request,
               std::map<std::string, std::string> params) const;

  Authenticator authenticator_;
  Cors cors_;
  std::size_t default_body_limit_;
  std::vector<Route> routes_;
  std::unique_ptr<AnswerCache> answers_;
  // Set while the storage is full and that has been logged; a write that
  // goes through clears it.
  mutable std::atomic<bool> storage_full_logged_{false};
};

// Splits a path into its segments ("/a/b/" -> {"a", "b"}).
std::vector<std::string> split_path(const std::string& path);

}  // namespace perlune::server::http
