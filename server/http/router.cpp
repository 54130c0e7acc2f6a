/*
 * Matches requests to registered handlers and turns what happens there into a response. dispatch
 * answers preflights itself and otherwise picks a route through matches; run then checks the
 * token, calls the handler and maps exceptions to status codes, and CORS headers go on last.
 * Answers with status 200 from marked routes are stored on the way out, and answer_from_memory
 * gives them again without authenticating or running the handler. Routes and the answer cache are
 * set up without a lock, so add and keep_answers must be finished before other threads serve
 * requests.
 */
#include "server/http/router.hpp"

#include <algorithm>
#include <chrono>

#include "common/logging.hpp"
#include "server/store/store.hpp"

namespace perlune::server::http {

namespace {

// A parameter needs at least one character between its braces, so "{}" counts as a literal
// segment.
bool is_param(const std::string& segment) {
  return segment.size() > 2 && segment.front() == '{' && segment.back() == '}';
}

// Takes the token from the Authorization header, with the scheme in any letter case and spaces
// around the token dropped: "BEARER  abc " gives "abc".
std::optional<std::string> bearer_token(const Request& request) {
  auto value = request.header("authorization");
  if (!value) return std::nullopt;
  static const std::string prefix = "bearer ";
  // Also keeps the loop below within the value, since it reads one character for each one in
  // prefix.
  if (value->size() <= prefix.size()) return std::nullopt;
  for (std::size_t i = 0; i < prefix.size(); ++i) {
    // Only the header's side is lowered, so prefix must stay in lower case. The cast matters
    // because tolower is undefined for negative char values.
    if (std::tolower(static_cast<unsigned char>((*value)[i])) != prefix[i]) return std::nullopt;
  }
  std::string token = value->substr(prefix.size());
  while (!token.empty() && token.front() == ' ') token.erase(token.begin());
  while (!token.empty() && token.back() == ' ') token.pop_back();
  // A value such as "Bearer" followed by spaces alone passes the length check and ends up empty
  // here.
  if (token.empty()) return std::nullopt;
  return token;
}

std::int64_t seconds_now() {
  return std::chrono::duration_cast<std::chrono::seconds>(
             std::chrono::system_clock::now().time_since_epoch())
      .count();
}

}  // namespace

// Runs of slashes count as one and outer slashes vanish, so "/tasks//abc/" and "/tasks/abc" give
// the same segments, and "/" gives none. Patterns and request paths both go through here, which is
// what makes them comparable.
std::vector<std::string> split_path(const std::string& path) {
  std::vector<std::string> out;
  std::size_t i = 0;
  while (i < path.size()) {
    while (i < path.size() && path[i] == '/') ++i;
    if (i >= path.size()) break;
    std::size_t end = path.find('/', i);
    if (end == std::string::npos) end = path.size();
    out.push_back(path.substr(i, end - i));
    i = end;
  }
  return out;
}

// Holds the request by reference, so a context must not outlive the request it was made from.
RequestContext::RequestContext(const Request& request, std::map<std::string, std::string> params,
                               std::optional<std::string> user_id)
    : request_(request), params_(std::move(params)), user_id_(std::move(user_id)) {}

// On a route registered without auth there is no user, and the exception becomes a 401 in
// Router::run.
const std::string& RequestContext::user_id() const {
  if (!user_id_) throw HttpError(401, "Not authenticated");
  return *user_id_;
}

// A missing name means that handler and pattern disagree, which the caller cannot mend, hence 500
// and not a 4xx.
const std::string& RequestContext::param(const std::string& name) const {
  auto it = params_.find(name);
  if (it == params_.end()) throw HttpError(500, "Internal server error");
  return it->second;
}

std::optional<std::string> RequestContext::query(const std::string& name) const {
  auto it = request_.query.find(name);
  if (it == request_.query.end()) return std::nullopt;
  return it->second;
}

Json RequestContext::json_body() const {
  // With exceptions off, bad input comes back as a discarded value; an empty body is such input
  // and so answers 400, while valid JSON of another kind, like [1,2], answers 422.
  Json value = Json::parse(request_.body, nullptr, /*allow_exceptions=*/false);
  if (value.is_discarded()) throw HttpError(400, "Request body is not valid JSON");
  if (!value.is_object()) throw HttpError(422, "Request body must be a JSON object");
  return value;
}

Router::Router(Authenticator authenticator, Cors cors, std::size_t default_body_limit)
    : authenticator_(std::move(authenticator)),
      cors_(std::move(cors)),
      default_body_limit_(default_body_limit) {}

// Match holds pointers into routes_, and push_back may move the elements, so no match may be in
// use while a route is added.
void Router::add(const std::string& method, const std::string& pattern, Handler handler,
                 RouteOptions options) {
  routes_.push_back(Route{method, split_path(pattern), std::move(handler), options});
}

// Gives at most one match per method, so callers can tell an unknown path (empty) from a known
// path with another method. For "/tasks/special" the pattern "/tasks/{id}" scores 1 literal and
// "/tasks/special" scores 2, so the second wins.
std::vector<Router::Match> Router::matches(const std::string& path) const {
  const auto segments = split_path(path);
  std::map<std::string, std::pair<int, Match>> best;  // method -> (literal count, match)
  for (const auto& route : routes_) {
    if (route.segments.size() != segments.size()) continue;
    Match m{&route, {}};
    int literals = 0;
    bool ok = true;
    for (std::size_t i = 0; i < segments.size() && ok; ++i) {
      const auto& want = route.segments[i];
      if (is_param(want)) {
        m.params[want.substr(1, want.size() - 2)] = segments[i];
      } else if (want == segments[i]) {
        ++literals;
      } else {
        ok = false;
      }
    }
    if (!ok) continue;
    auto it = best.find(route.method);
    // The comparison is strict: with equal scores the route registered first stays.
    if (it == best.end() || it->second.first < literals) {
      best.insert_or_assign(route.method, std::make_pair(literals, std::move(m)));
    }
  }
  std::vector<Match> out;
  for (auto& [method, entry] : best) out.push_back(std::move(entry.second));
  return out;
}

std::size_t Router::body_limit(const std::string& method, const std::string& path) const {
  for (const auto& m : matches(path)) {
    if (m.route->method == method) return m.route->options.max_body.value_or(default_body_limit_);
  }
  return default_body_limit_;
}

Response Router::dispatch(const Request& request) const {
  // Answered before routing and authentication, so a preflight needs neither a token nor a
  // matching route.
  if (request.method == "OPTIONS" && request.header("access-control-request-method")) {
    return cors_.preflight(request);
  }
  Response response = handle(request);
  // Done after handle so that error answers carry the headers too, and so that the copy kept in
  // run holds none meant for one origin.
  cors_.decorate(request, response);
  return response;
}

void Router::keep_answers(AnswerCache::Version version) {
  answers_ = std::make_unique<AnswerCache>(std::move(version));
}

// Asks neither the authenticator nor the handler: the entry was made after both had passed, and is
// found only by request and token together. Every nullopt, even for a missing token, just sends
// the caller to dispatch.
std::optional<Response> Router::answer_from_memory(const Request& request) const {
  if (!answers_ || request.method != "GET") return std::nullopt;
  try {
    auto found = matches(request.path);
    auto it = std::find_if(found.begin(), found.end(),
                           [&](const Match& m) { return m.route->method == request.method; });
    if (it == found.end() || !it->route->options.keep_answer) return std::nullopt;
    auto token = bearer_token(request);
    if (!token) return std::nullopt;
    auto kept = answers_->find(AnswerCache::key(request, *token), seconds_now());
    if (!kept) return std::nullopt;
    // The kept copy was stored before dispatch added CORS headers, so they are worked out for this
    // request's origin.
    cors_.decorate(request, *kept);
    return kept;
  } catch (...) {
    return std::nullopt;  // the work pool answers it the long way
  }
}

Response Router::handle(const Request& request) const {
  auto found = matches(request.path);
  if (found.empty()) return Response::error(404, "Not Found");
  auto it = std::find_if(found.begin(), found.end(),
                         [&](const Match& m) { return m.route->method == request.method; });
  if (it == found.end()) return Response::error(405, "Method Not Allowed");
  return run(*it->route, request, std::move(it->params));
}

// Checks run from cheap to costly: token, identity, verified, handler. Each exception ends here as
// a response, which is how dispatch can promise not to throw.
Response Router::run(const Route& route, const Request& request,
                     std::map<std::string, std::string> params) const {
  static auto log = logging::get("perlune::server::http");
  try {
    // Read before the token's account is looked up, so that the kept answer
    // covers that lookup too.
    const auto version = route.options.keep_answer && answers_ ? answers_->version()
                                                               : std::optional<std::uint64_t>();
    std::optional<std::string> user;
    std::optional<std::string> token;
    std::int64_t expires_at = 0;
    if (route.options.auth) {
      token = bearer_token(request);
      auto identity = token ? authenticator_(*token) : std::nullopt;
      if (!identity) {
        Response r = Response::error(401, "Not authenticated");
        r.headers.emplace_back("WWW-Authenticate", "Bearer");
        return r;
      }
      // Looked at only within the auth branch, so verified has an effect only together with auth.
      if (route.options.verified && !identity->verified) {
        return Response::error(403, kUnverifiedMessage);
      }
      user = std::move(identity->user_id);
      expires_at = identity->expires_at;
    }
    RequestContext ctx(request, std::move(params), std::move(user));
    Response response = route.handler(ctx);
    // Lets the next storage-full error be logged again. A handler that throws never gets here, and
    // reads do not count because they can succeed while the storage is full.
    if (request.method != "GET" && response.status < 400) storage_full_logged_.store(false);
    // The version was read before the handler ran, so a write in the meantime leaves this entry
    // with an outdated number instead of passing old data off as current.
    if (version && token && expires_at > 0 && response.status == 200) {
      answers_->keep(AnswerCache::key(request, *token), *version, expires_at, response);
    }
    return response;
  } catch (const HttpError& e) {
    return Response::error(e.status(), e.detail());
  } catch (const store::StorageFull& e) {
    // Every write fails alike until space is freed: said once, not per request.
    if (!storage_full_logged_.exchange(true)) log->error("storage is full: {}", e.what());
    return Response::error(503, store::kStorageFullMessage);
  } catch (const store::StoreUnavailable& e) {
    log->warn("{} {}: {}", request.method, request.path, e.what());
    return Response::error(503, "The database is unavailable just now. Try again shortly.");
  } catch (const std::exception& e) {
    // The exception's text goes to the log only; the client gets a fixed message.
    log->error("{} {} failed: {}", request.method, request.path, e.what());
    return Response::error(500, "Internal server error");
  } catch (...) {
    log->error("{} {} failed", request.method, request.path);
    return Response::error(500, "Internal server error");
  }
}

}  // namespace perlune::server::http
