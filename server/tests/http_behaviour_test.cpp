// Transport behaviour of the real server: errors, limits, CORS, health.
#include <sys/stat.h>
#include <sys/wait.h>

#include <gtest/gtest.h>

#include "server/tests/server_process.hpp"

namespace perlune::server::testing {
namespace {

// Runs requests, well-formed and broken, against one server and one account shared by the whole
// suite, and checks status codes and headers. SetUpTestSuite() starts both before the first test,
// so each test must leave the server running and the task list empty. Tests that need other
// settings, or that stop or restart the process, use plain TEST with a server of their own.
class HttpBehaviour : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    server = new ServerProcess({.args = {"--cors-origin", "http://127.0.0.1:4173"}, .env = {}});
    user = new TestUser(sign_up(*server, "http@example.com"));
  }
  static void TearDownTestSuite() {
    delete user;
    delete server;
  }
  static ServerProcess* server;
  static TestUser* user;
};
ServerProcess* HttpBehaviour::server = nullptr;
TestUser* HttpBehaviour::user = nullptr;

TEST_F(HttpBehaviour, HealthNeedsNoToken) {
  auto r = server->get("/health");
  EXPECT_EQ(r.status, 200);
  EXPECT_EQ(r.json(), Json({{"status", "ok"}}));
}

// Every case carries a valid token, so a failure comes from the request itself and not from the
// login. A body that cannot be parsed gives 400, while one that parses but holds an unacceptable
// value gives 422: the cut-off object is a 400, the array a 422. 1e400 follows JSON's grammar but
// exceeds the range of a double, and is expected as 400. The unknown priority gives 422 even
// though its path names no task created here.
TEST_F(HttpBehaviour, BadInputNeverAnswers500) {
  const std::string auth = "Bearer " + user->access_token;
  struct Case {
    std::string name, method, path, body;
    int status;
  } cases[] = {
      {"not json", "POST", "/tasks", "title=hello", 400},
      {"truncated json", "POST", "/tasks", "{\"title\": \"x\"", 400},
      {"array body", "POST", "/tasks", "[\"title\"]", 422},
      {"wrong type", "POST", "/tasks", R"({"title": ["x"]})", 422},
      {"unknown status", "POST", "/tasks", R"({"title": "x", "status": "archived"})", 422},
      {"unknown priority", "PATCH", "/tasks/nope", R"({"priority": "urgent"})", 422},
      {"bool as string", "PUT", "/consent", R"({"granted": "true"})", 422},
      {"huge number", "POST", "/nudges/snooze", R"({"minutes": 1e400})", 400},
      {"invalid utf-8", "POST", "/tasks", "{\"title\": \"\xff\xfe\"}", 400},
      {"unknown path", "GET", "/nope", "", 404},
      {"wrong method", "PUT", "/tasks", "{}", 405},
  };
  for (const auto& c : cases) {
    // request() takes the body as a plain string, which is what allows broken JSON and invalid
    // UTF-8 to be sent at all.
    auto r = server->request(c.method, c.path, c.body,
                             {{"Authorization", auth}, {"Content-Type", "application/json"}});
    EXPECT_EQ(r.status, c.status) << c.name << ": " << r.body;
    EXPECT_TRUE(r.json().contains("detail")) << c.name << ": " << r.body;
  }
}

TEST_F(HttpBehaviour, HugeBodyAnswers413) {
  // The title alone is 3,145,728 bytes, and the JSON around it adds 13 more.
  std::string huge = "{\"title\": \"" + std::string(3 * 1024 * 1024, 'a') + "\"}";
  auto r = server->request(
      "POST", "/tasks", huge,
      {{"Authorization", "Bearer " + user->access_token}, {"Content-Type", "application/json"}});
  EXPECT_EQ(r.status, 413);
  // This holds only while no test in the suite stores a task for the shared user; a new test that
  // does so needs its own account or server.
  EXPECT_TRUE(server->get("/tasks", user->access_token).json().empty());
  EXPECT_EQ(server->get("/health").status, 200);  // and the server is still there
}

TEST(BodyLimit, TheConfiguredLimitAppliesToRoutesWithoutTheirOwn) {
  ServerProcess server({.args = {}, .env = {{"PERLUNE_MAX_BODY_BYTES", "2048"}}});
  auto user = sign_up(server, "limit@example.com");
  const std::map<std::string, std::string> headers = {
      {"Authorization", "Bearer " + user.access_token}, {"Content-Type", "application/json"}};
  // The JSON around the title adds 12 bytes, so the bodies are 112 and 3012 bytes, one on each
  // side of the configured 2048.
  struct Case {
    std::size_t title_bytes;
    int status;
  } cases[] = {{100, 201}, {3000, 413}};
  for (const auto& c : cases) {
    auto body = Json({{"title", std::string(c.title_bytes, 'a')}}).dump();
    EXPECT_EQ(server.request("POST", "/tasks", body, headers).status, c.status) << c.title_bytes;
  }
  // A route with a limit of its own keeps it.
  Json readings = Json::array();
  EXPECT_EQ(server.send_json("PUT", "/consent", {{"granted", true}}, user.access_token).status,
            200);
  // The padding alone takes the body past 2048 bytes, so a 201 shows that the configured limit was
  // not applied here. The list of readings is empty because only the size matters.
  EXPECT_EQ(server
                .post("/activity", {{"readings", readings}, {"pad", std::string(4000, 'p')}},
                      user.access_token)
                .status,
            201);
}

// An upgrade request that claims a body is refused at once, before any login
// and without reading what it claims.
TEST_F(HttpBehaviour, UpgradeWithABodyIsRefusedUnread) {
  // The two ways an HTTP/1.1 request can announce a body: a stated length, or chunks with no
  // total. Only the headers are sent, so a server that waited for the body would not come to
  // answer 400.
  for (const char* framing : {"Content-Length: 4000000000", "Transfer-Encoding: chunked"}) {
    auto r = raw_request(server->port(),
                         std::string("GET /voice/ws HTTP/1.1\r\nHost: t\r\nUpgrade: websocket\r\n"
                                     "Connection: Upgrade\r\nSec-WebSocket-Key: "
                                     "dGhlIHNhbXBsZSBub25jZQ==\r\nSec-WebSocket-Version: 13\r\n") +
                             framing + "\r\n\r\n");
    EXPECT_EQ(r.status, 400) << framing;
  }
  EXPECT_EQ(server->get("/health").status, 200);
}

TEST_F(HttpBehaviour, TokensAreChecked) {
  // From top to bottom: no header, an empty token, the wrong scheme, an altered token, and a
  // genuine token of the wrong kind. All must give the same status and detail, so the answer does
  // not reveal which check failed.
  struct Case {
    std::map<std::string, std::string> headers;
  } cases[] = {
      {{}},
      {{{"Authorization", "Bearer "}}},
      {{{"Authorization", "Basic " + user->access_token}}},
      {{{"Authorization", "Bearer " + user->access_token + "x"}}},
      {{{"Authorization", "Bearer " + user->refresh_token}}},
  };
  for (const auto& c : cases) {
    auto r = server->request("GET", "/tasks", "", c.headers);
    // The empty map has to be tested first, because begin() of an empty map must not be
    // dereferenced.
    EXPECT_EQ(r.status, 401) << (c.headers.empty() ? "" : c.headers.begin()->second);
    EXPECT_EQ(r.json()["detail"], "Not authenticated");
  }
  // HTTP header names and authentication schemes are case-insensitive, so the lower-case spelling
  // must be accepted too.
  EXPECT_EQ(
      server->request("GET", "/tasks", "", {{"authorization", "bearer " + user->access_token}})
          .status,
      200);
}

TEST_F(HttpBehaviour, CorsForAllowedOriginsWithPreflight) {
  // The second origin is the one passed with --cors-origin in SetUpTestSuite(); the first is
  // accepted without being listed there.
  for (const std::string origin : {"perlune://app", "http://127.0.0.1:4173"}) {
    // Browsers send a preflight without the Authorization header, so it must be answered with 204
    // and not with the 401 that a plain GET without a token gets.
    auto pre = server->request("OPTIONS", "/tasks", "",
                               {{"Origin", origin},
                                {"Access-Control-Request-Method", "POST"},
                                {"Access-Control-Request-Headers", "authorization, content-type"}});
    EXPECT_EQ(pre.status, 204) << origin;
    EXPECT_EQ(pre.header("access-control-allow-origin"), origin);
    EXPECT_NE(pre.header("access-control-allow-methods").find("PATCH"), std::string::npos);
    auto get =
        server->request("GET", "/tasks", "",
                        {{"Origin", origin}, {"Authorization", "Bearer " + user->access_token}});
    EXPECT_EQ(get.header("access-control-allow-origin"), origin);
    // Errors carry the header too, so the page can read the detail.
    auto unauth = server->request("GET", "/tasks", "", {{"Origin", origin}});
    EXPECT_EQ(unauth.status, 401);
    EXPECT_EQ(unauth.header("access-control-allow-origin"), origin);
  }
  auto evil = server->request(
      "GET", "/tasks", "",
      {{"Origin", "https://evil.example"}, {"Authorization", "Bearer " + user->access_token}});
  // The token is valid here, so the origin is the only thing that differs from the allowed
  // requests. Without this header the browser keeps the response from the page.
  EXPECT_EQ(evil.header("access-control-allow-origin"), "");
}

TEST_F(HttpBehaviour, MalformedRequestLineAnswers400) {
  auto r = raw_request(server->port(), "THIS IS NOT HTTP\r\n\r\n");
  EXPECT_EQ(r.status, 400);
  EXPECT_EQ(server->get("/health").status, 200);
}

TEST(ServerLifecycle, StopsCleanlyOnSigterm) {
  ServerProcess server;
  int status = server.stop();
  // stop() hands back a raw wait status. WEXITSTATUS means something only if the process exited by
  // itself, so that is checked first; death by a signal would fail here.
  EXPECT_TRUE(WIFEXITED(status)) << status;
  EXPECT_EQ(WEXITSTATUS(status), 0);
}

TEST(ServerLifecycle, SecretIsGeneratedOwnerOnlyAndKeptAcrossRestarts) {
  if (on_postgres()) GTEST_SKIP() << "with PostgreSQL every instance is given the secret";
  ServerProcess server;
  auto user = sign_up(server, "restart@example.com");
  // The struct keyword is needed because stat is also the name of the function called on the next
  // line.
  struct stat st {};
  ASSERT_EQ(::stat((server.data_dir() + "/secret.key").c_str(), &st), 0);
  // The mask drops the file type bits that st_mode also holds; 0600 leaves reading and writing to
  // the owner alone.
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  server.restart();
  // Tokens signed before the restart still verify: the secret persisted.
  EXPECT_EQ(server.get("/auth/me", user.access_token).status, 200);
}

}  // namespace
}  // namespace perlune::server::testing
