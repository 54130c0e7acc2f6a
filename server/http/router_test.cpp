/*
 * Drives Router through dispatch, body_limit and answer_from_memory with requests built in memory,
 * so no network or database is involved. RouterTest registers a fixed set of routes and checks
 * matching, error answers, body limits and CORS. KeptAnswers adds counters and settings that its
 * authenticator and handlers read at call time, so a test can change the version, status or expiry
 * between requests and see whether an answer was kept or made anew.
 */
#include "server/http/router.hpp"

#include <chrono>

#include <gtest/gtest.h>

#include "server/store/store.hpp"
#include "tests/support/captured_log.hpp"

namespace perlune::server::http {
namespace {

// The header name is in lower case, as the router looks it up. An empty token leaves the header
// out altogether, which stands for a caller who is not signed in.
Request make(std::string method, std::string path, std::string token = "") {
  Request r;
  r.method = std::move(method);
  r.path = std::move(path);
  if (!token.empty()) r.headers["authorization"] = "Bearer " + token;
  return r;
}

class RouterTest : public ::testing::Test {
 protected:
  RouterTest()
      : router(
            [](const std::string& t) -> std::optional<Identity> {
              // The expiry is left out and stays 0, which is fine here because no route of this
              // fixture keeps answers.
              if (t == "good") return Identity{"user-1", true};
              if (t == "unconfirmed") return Identity{"user-2", false};
              return std::nullopt;
            },
            Cors({"perlune://app", "http://localhost:5173"})) {
    router.add("GET", "/tasks", [](RequestContext& c) {
      return Response::json(200, {{"who", c.user_id()}});
    });
    router.add("GET", "/plan",
               [](RequestContext& c) {
                 return Response::json(200, {{"who", c.user_id()}});
               },
               {.verified = true});
    router.add("GET", "/tasks/{id}", [](RequestContext& c) {
      return Response::json(200, {{"id", c.param("id")}});
    });
    // Registered after "/tasks/{id}" on purpose of the matching test: it can win only by its
    // literal segment, not by coming first.
    router.add("GET", "/tasks/special", [](RequestContext&) {
      return Response::json(200, {{"special", true}});
    });
    // max_body is seen only through body_limit; dispatch does not measure the body itself.
    router.add("POST", "/echo",
               [](RequestContext& c) { return Response::json(200, c.json_body()); },
               {.auth = false, .max_body = 10});
    router.add("GET", "/boom", [](RequestContext&) -> Response { throw std::runtime_error("x"); },
               {.auth = false});
    router.add("POST", "/full",
               [](RequestContext&) -> Response {
                 throw store::StorageFull("step: database or disk is full");
               },
               {.auth = false});
    // Shows that an error detail may be a JSON object as well as a string.
    router.add("GET", "/conflict",
               [](RequestContext&) -> Response {
                 throw HttpError(409, {{"code", "duplicate_title"}});
               },
               {.auth = false});
  }
  Router router;
};

TEST_F(RouterTest, MatchesPatternsAndPrefersLiteralSegments) {
  struct Case {
    std::string path;
    Json expected;
  } cases[] = {
      {"/tasks", {{"who", "user-1"}}},  {"/tasks/abc", {{"id", "abc"}}},
      {"/tasks/abc/", {{"id", "abc"}}}, {"/tasks/special", {{"special", true}}},
      {"/plan", {{"who", "user-1"}}},
  };
  for (const auto& c : cases) {
    auto r = router.dispatch(make("GET", c.path, "good"));
    EXPECT_EQ(r.status, 200) << c.path;
    EXPECT_EQ(Json::parse(r.body), c.expected) << c.path;
  }
}

// Covers each way a request can fail before, in or after the handler. "/plan" without a token must
// give 401 and not 403, since identity is checked before confirmation, and the "x" thrown by
// "/boom" must not show in the answer.
TEST_F(RouterTest, AnswersErrorsAsDetail) {
  struct Case {
    Request request;
    int status;
    Json detail;
  } cases[] = {
      {make("GET", "/nowhere", "good"), 404, "Not Found"},
      {make("DELETE", "/tasks", "good"), 405, "Method Not Allowed"},
      {make("GET", "/tasks"), 401, "Not authenticated"},
      {make("GET", "/tasks", "bad"), 401, "Not authenticated"},
      {make("GET", "/boom"), 500, "Internal server error"},
      {make("GET", "/conflict"), 409, Json{{"code", "duplicate_title"}}},
      {make("GET", "/plan", "unconfirmed"), 403, Router::kUnverifiedMessage},
      {make("GET", "/plan"), 401, "Not authenticated"},
  };
  for (const auto& c : cases) {
    auto r = router.dispatch(c.request);
    EXPECT_EQ(r.status, c.status) << c.request.path;
    EXPECT_EQ(Json::parse(r.body), Json({{"detail", c.detail}})) << c.request.path;
  }
}

TEST_F(RouterTest, AFullStorageAnswers503AndIsLoggedOncePerEpisode) {
  // Must name the same logger that Router::run writes to, or nothing would be counted.
  test_support::CapturedLog log("perlune::server::http");
  auto occurrences = [&] {
    std::string text = log.text();
    std::size_t n = 0;
    for (auto at = text.find("storage is full"); at != std::string::npos;
         at = text.find("storage is full", at + 1)) {
      ++n;
    }
    return n;
  };
  // Three failures in a row answer 503 each time but leave a single log line, because the first
  // one sets the router's flag.
  for (int i = 0; i < 3; ++i) {
    auto r = router.dispatch(make("POST", "/full"));
    EXPECT_EQ(r.status, 503);
    EXPECT_EQ(Json::parse(r.body), Json({{"detail", "The server's storage is full."}}));
  }
  EXPECT_EQ(occurrences(), 1u);
  // A write that goes through ends the episode; the next one is logged again.
  auto ok = make("POST", "/echo");
  // The body has to be a JSON object: an empty one would throw the 400 error, skip the line that
  // clears the flag, and leave the episode open.
  ok.body = "{}";
  EXPECT_EQ(router.dispatch(ok).status, 200);
  router.dispatch(make("POST", "/full"));
  EXPECT_EQ(occurrences(), 2u);
}

// Separates text that is not JSON (400, the empty body included) from valid JSON that is not an
// object (422).
TEST_F(RouterTest, JsonBodyErrors) {
  struct Case {
    std::string body;
    int status;
  } cases[] = {{"{\"a\":1}", 200}, {"not json", 400}, {"[1,2]", 422}, {"", 400}, {"\"s\"", 422}};
  for (const auto& c : cases) {
    auto req = make("POST", "/echo");
    req.body = c.body;
    EXPECT_EQ(router.dispatch(req).status, c.status) << c.body;
  }
}

// One route with its own limit, one without, and a path that matches nothing; the last two fall
// back to the default.
TEST_F(RouterTest, BodyLimitFollowsTheRoute) {
  EXPECT_EQ(router.body_limit("POST", "/echo"), 10u);
  EXPECT_EQ(router.body_limit("GET", "/tasks"), Router::kDefaultBodyLimit);
  EXPECT_EQ(router.body_limit("GET", "/unknown"), Router::kDefaultBodyLimit);
}

TEST_F(RouterTest, CorsOnlyForAllowedOrigins) {
  auto allowed = make("GET", "/tasks", "good");
  allowed.headers["origin"] = "perlune://app";
  auto r = router.dispatch(allowed);
  // Looks for name and value in the same entry, because the headers are a list of pairs and not a
  // map.
  auto has = [](const Response& res, const std::string& name, const std::string& value) {
    for (const auto& [n, v] : res.headers) {
      if (n == name && v == value) return true;
    }
    return false;
  };
  EXPECT_TRUE(has(r, "Access-Control-Allow-Origin", "perlune://app"));

  auto other = make("GET", "/tasks", "good");
  other.headers["origin"] = "https://evil.example";
  auto r2 = router.dispatch(other);
  for (const auto& [n, v] : r2.headers) EXPECT_NE(n, "Access-Control-Allow-Origin");

  // Neither a token nor a PATCH route for "/tasks" exists here; the 204 shows that preflights are
  // answered before routing.
  auto preflight = make("OPTIONS", "/tasks");
  preflight.headers["origin"] = "http://localhost:5173";
  preflight.headers["access-control-request-method"] = "PATCH";
  auto p = router.dispatch(preflight);
  EXPECT_EQ(p.status, 204);
  EXPECT_TRUE(has(p, "Access-Control-Allow-Origin", "http://localhost:5173"));
  EXPECT_TRUE(has(p, "Access-Control-Allow-Headers", "Authorization, Content-Type"));
}

// Answers kept in memory: given again only to the same token, for the same
// request, while nothing has been written and the token is good.
class KeptAnswers : public ::testing::Test {
 protected:
  // The lambdas capture this and read the members on each call, so a change made by a test takes
  // effect with the next request.
  KeptAnswers()
      : router(
            [this](const std::string& t) -> std::optional<Identity> {
              // Counted for refused tokens as well, so the total is the number of times the
              // authenticator was asked.
              ++lookups;
              if (t == "good") return Identity{"user-1", true, expires_at};
              if (t == "other") return Identity{"user-2", true, expires_at};
              if (t == "unconfirmed") return Identity{"user-3", false, expires_at};
              if (t == "no-expiry") return Identity{"user-4", true, 0};
              return std::nullopt;
            },
            Cors(Cors::default_origins())) {
    router.add("GET", "/tasks",
               [this](RequestContext& c) {
                 ++runs;
                 // The run number makes each body differ, so equal bodies prove that the handler
                 // was not run again.
                 return Response::json(status, {{"who", c.user_id()}, {"run", runs}});
               },
               {.verified = true, .keep_answer = true});
    // Lacks keep_answer, and so serves as the route whose answers must not be kept.
    router.add("GET", "/day", [this](RequestContext&) {
      ++runs;
      return Response::json(200, {{"run", runs}});
    });
    router.keep_answers([this] { return version; });
  }
  // Ten minutes ahead of the clock, far enough that a token does not run out during a test.
  std::int64_t expires_at = std::chrono::duration_cast<std::chrono::seconds>(
                                std::chrono::system_clock::now().time_since_epoch())
                                .count() +
                            600;
  // Stands in for the store's write counter; nullopt means that it cannot be read.
  std::optional<std::uint64_t> version = 1;
  int status = 200;
  int runs = 0;
  int lookups = 0;
  Router router;
};

TEST_F(KeptAnswers, GivenAgainUntilSomethingIsWritten) {
  // Nothing is kept before the first dispatch, so memory has no answer yet.
  EXPECT_FALSE(router.answer_from_memory(make("GET", "/tasks", "good")));
  auto first = router.dispatch(make("GET", "/tasks", "good"));
  auto kept = router.answer_from_memory(make("GET", "/tasks", "good"));
  ASSERT_TRUE(kept);
  EXPECT_EQ(kept->body, first.body);
  EXPECT_EQ(runs, 1);
  EXPECT_EQ(lookups, 1);  // the account is not looked up again either

  version = 2;  // a write
  // The entry was stored under version 1 and no longer counts, though its token is still good.
  EXPECT_FALSE(router.answer_from_memory(make("GET", "/tasks", "good")));
  auto fresh = router.dispatch(make("GET", "/tasks", "good"));
  EXPECT_NE(fresh.body, first.body);
  EXPECT_EQ(router.answer_from_memory(make("GET", "/tasks", "good"))->body, fresh.body);
}

// One answer is kept, then each lookup differs from it in one respect: token, missing token, query
// or method. HEAD is turned down because only GET is answered from memory.
TEST_F(KeptAnswers, NeverGivenToAnotherRequestOrToken) {
  router.dispatch(make("GET", "/tasks", "good"));
  EXPECT_FALSE(router.answer_from_memory(make("GET", "/tasks", "other")));
  EXPECT_FALSE(router.answer_from_memory(make("GET", "/tasks", "bad")));
  EXPECT_FALSE(router.answer_from_memory(make("GET", "/tasks")));
  auto with_query = make("GET", "/tasks", "good");
  with_query.query["status"] = "done";
  EXPECT_FALSE(router.answer_from_memory(with_query));
  EXPECT_FALSE(router.answer_from_memory(make("HEAD", "/tasks", "good")));
}

TEST_F(KeptAnswers, OnlySuccessfulAnswersOfMarkedRoutesWithAKnownExpiryAreKept) {
  struct Case {
    const char* name;
    std::string path;
    std::string token;
    int status;
    std::optional<std::uint64_t> version;
  };
  // Each row breaks one condition for keeping. No row may leave an entry behind, since the fourth
  // and the last use the same path and token.
  const std::vector<Case> cases = {
      {"a route not marked", "/day", "good", 200, 1},
      {"an unconfirmed account's 403", "/tasks", "unconfirmed", 200, 1},
      {"a refused token's 401", "/tasks", "bad", 200, 1},
      {"an error from the handler", "/tasks", "good", 500, 1},
      {"a token without a known expiry", "/tasks", "no-expiry", 200, 1},
      {"a store that cannot count its writes", "/tasks", "good", 200, std::nullopt},
  };
  for (const auto& c : cases) {
    status = c.status;
    version = c.version;
    router.dispatch(make("GET", c.path, c.token));
    EXPECT_FALSE(router.answer_from_memory(make("GET", c.path, c.token))) << c.name;
  }
}

TEST_F(KeptAnswers, AnExpiredTokenIsNotAnsweredFromMemory) {
  router.dispatch(make("GET", "/tasks", "good"));
  ASSERT_TRUE(router.answer_from_memory(make("GET", "/tasks", "good")));
  expires_at -= 1200;  // the next answer is made with a token already past its time
  // Rules out the first entry, which belongs to version 1. The one made next expires 600 - 1200 =
  // -600 seconds from the start, so it is already past its time when looked up.
  version = 2;
  router.dispatch(make("GET", "/tasks", "good"));
  EXPECT_FALSE(router.answer_from_memory(make("GET", "/tasks", "good")));
}

// The entry is made without an origin, yet both later requests find it: the origin decides only
// the headers, not whether a kept answer is given.
TEST_F(KeptAnswers, CorsIsDecidedPerRequest) {
  router.dispatch(make("GET", "/tasks", "good"));
  auto from_app = make("GET", "/tasks", "good");
  from_app.headers["origin"] = "perlune://app";
  auto from_elsewhere = make("GET", "/tasks", "good");
  from_elsewhere.headers["origin"] = "https://evil.example";
  auto allowed = router.answer_from_memory(from_app);
  auto refused = router.answer_from_memory(from_elsewhere);
  ASSERT_TRUE(allowed && refused);
  // An empty result means that the header is absent.
  auto origin_of = [](const Response& r) {
    for (const auto& [n, v] : r.headers) {
      if (n == "Access-Control-Allow-Origin") return v;
    }
    return std::string();
  };
  EXPECT_EQ(origin_of(*allowed), "perlune://app");
  EXPECT_EQ(origin_of(*refused), "");
}

}  // namespace
}  // namespace perlune::server::http
