// The model engine inside the real server binary: chosen by its settings,
// refused at start when it is not configured, and falling back to the rules.
#include <gtest/gtest.h>

#include <map>
#include <stdexcept>
#include <string>

#include "server/coach/model/scripted_endpoint.hpp"
#include "server/tests/server_process.hpp"

namespace perlune::server {
namespace {

using coach::model::testing::answer_with;
using coach::model::testing::ScriptedEndpoint;
using testing::Json;
using testing::ServerProcess;

// Handed to the server as its key and then searched for in its log, where it must not appear.
const std::string kKey = "sk-proj-5e6f7a8b9c0d";

TEST(ModelEngineServer, WrongCoachSettingsStopTheStart) {
  struct Case {
    std::map<std::string, std::string> env;
    std::string said;
  };
  // Each case lacks one required setting or has a URL with the wrong scheme; the text beside it
  // must appear in what the server says.
  const std::vector<Case> cases = {
      {{{"PERLUNE_COACH_MODEL", "coach-small"}}, "PERLUNE_COACH_BASE_URL"},
      {{{"PERLUNE_COACH_BASE_URL", "http://127.0.0.1:9"}}, "PERLUNE_COACH_MODEL"},
      {{{"PERLUNE_COACH_BASE_URL", "ftp://127.0.0.1:9"}, {"PERLUNE_COACH_MODEL", "coach-small"}},
       "PERLUNE_COACH_BASE_URL: the base URL must start with http:// or https://"},
  };
  for (const auto& c : cases) {
    testing::ServerOptions options;
    options.env = c.env;
    // Set after the case's own values are copied, so all the cases run with the model engine and a
    // key.
    options.env["PERLUNE_COACH_ENGINE"] = "model";
    options.env["PERLUNE_COACH_API_KEY"] = kKey;
    std::string log;
    try {
      // The constructor is expected to throw, with the server's output in the exception text. If
      // the server does start, the failure is recorded and the search in the empty log below fails
      // too.
      ServerProcess server(options);
      ADD_FAILURE() << "the server started without " << c.said;
    } catch (const std::runtime_error& e) {
      log = e.what();
    }
    EXPECT_NE(log.find(c.said), std::string::npos) << log;
    EXPECT_EQ(log.find(kKey), std::string::npos) << log;
  }
}

// Returns the first task with this title, or a JSON null when there is none, so callers test
// is_null() before reading fields.
Json find_task(const ServerProcess& server, const std::string& token, const std::string& title) {
  for (const auto& t : server.get("/tasks", token).json()) {
    if (t["title"] == title) return t;
  }
  return nullptr;
}

TEST(ModelEngineServer, TypedMessagesGoThroughTheModelOrTheRules) {
  // One scripted answer: the second message finds the endpoint answering 500.
  ScriptedEndpoint endpoint(
      {{200,
        answer_with(
            {{"create_task",
              {{"title", "Send the contract"}, {"due", "2030-01-04"}, {"priority", "high"}}}})}});
  testing::ServerOptions options;
  // The zone is fixed, so dates do not depend on the machine that runs the test.
  options.env = {{"PERLUNE_TIME_ZONE", "UTC"},
                 {"PERLUNE_COACH_ENGINE", "model"},
                 {"PERLUNE_COACH_BASE_URL", endpoint.base_url()},
                 {"PERLUNE_COACH_MODEL", "coach-small"},
                 {"PERLUNE_COACH_API_KEY", kKey},
                 {"PERLUNE_COACH_TIMEOUT", "5"}};
  ServerProcess server(options);
  auto user = testing::sign_up(server, "model@example.com");

  auto r = server.post("/voice/chat", {{"text", "the contract has to go out by January 4th 2030"}},
                       user.access_token);
  ASSERT_EQ(r.status, 200) << r.body;
  // The scripted answer carries no words, so this sentence is composed from the action. Being
  // exact, it also covers the year and the priority.
  EXPECT_EQ(r.json()["reply"],
            "Added **Send the contract**, due Fri, Jan 4, 2030 — marked high "
            "priority.");
  Json task = find_task(server, user.access_token, "Send the contract");
  ASSERT_FALSE(task.is_null());
  // Compares the first ten characters, the day, and leaves open whether a time follows.
  EXPECT_EQ(task["due_date"].get<std::string>().substr(0, 10), "2030-01-04");
  EXPECT_EQ(task["priority"], "high");

  r = server.post("/voice/chat", {{"text", "remind me to call the bank tomorrow"}},
                  user.access_token);
  ASSERT_EQ(r.status, 200) << r.body;
  // The rule-based coach understood it instead.
  EXPECT_EQ(server.get("/tasks", user.access_token).json().size(), 2u);

  const auto requests = endpoint.requests();
  // Two messages, two requests: the model was tried for the second one as well, and the 500 was
  // not followed by another attempt.
  ASSERT_EQ(requests.size(), 2u);
  EXPECT_NE(requests[1].find("Authorization: Bearer " + kKey), std::string::npos);
  // The second request shows the model the board the first one changed.
  EXPECT_NE(requests[1].find("Send the contract"), std::string::npos);
  const std::string log = server.log();
  EXPECT_NE(log.find("answered HTTP 500"), std::string::npos) << log;
  EXPECT_EQ(log.find(kKey), std::string::npos) << log;
}

// A question about the day is answered by the rules from the recorded facts:
// the model is never asked, so it never sees the user's activity.
TEST(ModelEngineServer, QuestionsAboutTheDayNeverReachTheModel) {
  // Has no answers to give, but a request would still be recorded and show up in the last check.
  ScriptedEndpoint endpoint({});
  testing::ServerOptions options;
  options.env = {{"PERLUNE_TIME_ZONE", "UTC"},
                 {"PERLUNE_COACH_ENGINE", "model"},
                 {"PERLUNE_COACH_BASE_URL", endpoint.base_url()},
                 {"PERLUNE_COACH_MODEL", "coach-small"},
                 {"PERLUNE_COACH_TIMEOUT", "5"}};
  ServerProcess server(options);
  auto user = testing::sign_up(server, "model-day@example.com");
  auto r = server.post("/voice/chat", {{"text", "how did I do today?"}}, user.access_token);
  ASSERT_EQ(r.status, 200) << r.body;
  EXPECT_EQ(r.json()["reply"],
            "Activity monitoring is off, so your day isn't being recorded — I can't say where the "
            "time went. From your plan: nothing marked done today.");
  // This alone would not be enough, because a fallback after a failed request is marked "rules"
  // too. The empty request list below shows that the model was not asked.
  EXPECT_EQ(r.json()["message"]["engine"], "rules") << r.body;
  EXPECT_TRUE(endpoint.requests().empty());
}

}  // namespace
}  // namespace perlune::server
