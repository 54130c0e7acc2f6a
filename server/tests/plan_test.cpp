// Tasks, goals and comments against the real server.
#include <gtest/gtest.h>

#include <cctype>

#include "server/tests/server_process.hpp"

namespace perlune::server::testing {
namespace {

// One server runs for the whole suite, and each test signs up its own user. Tests can expect exact
// list sizes because a user sees only their own records.
class Plan : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { server = new ServerProcess(); }
  static void TearDownTestSuite() {
    delete server;
    server = nullptr;
  }
  void SetUp() override {
    static int n = 0;
    user = sign_up(*server, "plan" + std::to_string(++n) + "@example.com");
  }
  // Returns the answer unchecked, since many callers expect a 409 or 422.
  HttpResponse create(const std::string& path, const Json& body) const {
    return server->post(path, body, user.access_token);
  }
  static ServerProcess* server;
  TestUser user;
};
ServerProcess* Plan::server = nullptr;

TEST_F(Plan, TaskLifecycle) {
  auto created =
      create("/tasks",
             {{"title", "  Send the invoice "}, {"priority", "high"}, {"due_date", "2026-03-02"}});
  ASSERT_EQ(created.status, 201) << created.body;
  auto t = created.json();
  // It was sent with two spaces in front and one behind; the server stores it trimmed.
  EXPECT_EQ(t["title"], "Send the invoice");
  EXPECT_EQ(t["status"], "pending");
  EXPECT_EQ(t["priority"], "high");
  EXPECT_TRUE(t["description"].is_null());
  EXPECT_TRUE(t["goal_id"].is_null());
  EXPECT_EQ(t["due_date"], "2026-03-02");
  const std::string id = t["id"];

  // A member sent as null is cleared, while one left out keeps its value: due_date goes, title
  // stays.
  auto patched = server->send_json(
      "PATCH", "/tasks/" + id,
      {{"status", "in_progress"}, {"due_date", nullptr}, {"description", "by Friday"}},
      user.access_token);
  ASSERT_EQ(patched.status, 200) << patched.body;
  EXPECT_EQ(patched.json()["status"], "in_progress");
  EXPECT_TRUE(patched.json()["due_date"].is_null());
  EXPECT_EQ(patched.json()["description"], "by Friday");
  // Times of this fixed shape sort as text in time order. Equal is allowed because both writes can
  // fall within one millisecond.
  EXPECT_GE(patched.json()["updated_at"].get<std::string>(), t["updated_at"].get<std::string>());
  EXPECT_EQ(patched.json()["title"], "Send the invoice");  // untouched members stay

  EXPECT_EQ(create("/tasks/" + id + "/comments", {{"body", "first"}}).status, 201);
  EXPECT_EQ(create("/tasks/" + id + "/comments", {{"body", "second"}}).status, 201);
  auto comments = server->get("/tasks/" + id + "/comments", user.access_token).json();
  ASSERT_EQ(comments.size(), 2u);
  EXPECT_EQ(comments[0]["body"], "first");
  EXPECT_EQ(comments[1]["body"], "second");

  auto list = server->get("/tasks", user.access_token);
  ASSERT_EQ(list.status, 200);
  ASSERT_EQ(list.json().size(), 1u);
  EXPECT_EQ(server->del("/tasks/" + id, user.access_token).status, 204);
  // Deleting again answers 404, the same as for a task that never existed.
  EXPECT_EQ(server->del("/tasks/" + id, user.access_token).status, 404);
  EXPECT_TRUE(server->get("/tasks", user.access_token).json().empty());
}

// "2026-03-01T09:30:00.123Z": UTC, to the millisecond, as both stores keep it.
bool utc_millis(const std::string& t) {
  // Here d stands for any digit and every other character for itself. A time without milliseconds,
  // such as 2026-03-01T09:30:00Z, has 20 characters instead of 24 and fails on length alone.
  const std::string shape = "dddd-dd-ddTdd:dd:dd.dddZ";
  if (t.size() != shape.size()) return false;
  for (std::size_t i = 0; i < t.size(); ++i) {
    // The cast is needed because isdigit is undefined for negative values, which a plain char can
    // hold for bytes above 127.
    if (shape[i] == 'd' ? !std::isdigit(static_cast<unsigned char>(t[i])) : t[i] != shape[i]) {
      return false;
    }
  }
  return true;
}

// What a store could get subtly different: text at the limit in any script
// comes back byte for byte, one past it is refused, records keep the order
// they were made in (also within one millisecond), and times are UTC.
TEST_F(Plan, TextOrderAndTimesComeBackAsStored) {
  std::string at_limit;
  for (int i = 0; i < 250; ++i) at_limit += "日é";  // 500 characters, 1250 bytes
  // Besides the longest text, these carry quotes, placeholder marks, a comment sign and SQL, which
  // would upset a statement built by pasting text together, and an emoji that takes four bytes in
  // UTF-8.
  const std::vector<std::string> titles = {at_limit, "it's \"quoted\" -- $1 ?", "Grüße 🙂",
                                           "tab\tand\nline", "'); DROP TABLE tasks; --"};
  std::vector<std::string> ids;
  for (const auto& title : titles) {
    auto r = create("/tasks?force=true", {{"title", title}, {"description", title}});
    ASSERT_EQ(r.status, 201) << r.body;
    ids.push_back(r.json()["id"].get<std::string>());
  }
  // 501 characters: the text is refused, not cut to fit. The limit counts characters, as the 1250
  // bytes accepted above show.
  EXPECT_EQ(create("/tasks?force=true", {{"title", at_limit + "x"}}).status, 422);
  // One store could not keep the rest of the text after it; both refuse it.
  auto nul = create("/tasks?force=true", {{"title", std::string("before\0after", 12)}});
  // The length 12 is 6 + 1 + 5. Without it the string would be built only up to the NUL, and the
  // request would be a valid title.
  EXPECT_EQ(nul.status, 422);
  EXPECT_NE(nul.body.find("NUL"), std::string::npos) << nul.body;

  const Json listed = server->get("/tasks", user.access_token).json();
  // Equal sizes also show that the two refused titles left nothing behind.
  ASSERT_EQ(listed.size(), titles.size());
  for (std::size_t i = 0; i < titles.size(); ++i) {
    // Comparing by index is what checks the order: the list must come back in the order of
    // creation.
    EXPECT_EQ(listed[i]["id"], ids[i]) << i;
    EXPECT_EQ(listed[i]["title"], titles[i]) << i;
    EXPECT_EQ(listed[i]["description"], titles[i]) << i;
    EXPECT_TRUE(utc_millis(listed[i]["created_at"].get<std::string>())) << listed[i]["created_at"];
    EXPECT_EQ(listed[i]["created_at"], listed[i]["updated_at"]);
  }
  auto comment = create("/tasks/" + ids[1] + "/comments", {{"body", at_limit}});
  ASSERT_EQ(comment.status, 201) << comment.body;
  EXPECT_TRUE(utc_millis(comment.json()["created_at"].get<std::string>()));
  const Json comments = server->get("/tasks/" + ids[1] + "/comments", user.access_token).json();
  ASSERT_EQ(comments.size(), 1u);
  EXPECT_EQ(comments[0]["body"], at_limit);
}

TEST_F(Plan, AnotherUsersRecordsAnswer404) {
  const std::string task = create("/tasks", {{"title", "Private task"}}).json()["id"];
  const std::string goal = create("/goals", {{"title", "Private goal"}}).json()["id"];
  auto other = sign_up(*server, "intruder@example.com");
  // A null body marks a request sent without one. The last row differs from the rest: it makes a
  // task of the other user's own, but points it at a goal that is not theirs.
  struct Case {
    std::string method, path;
    Json body;
  } cases[] = {
      {"GET", "/tasks/" + task, nullptr},
      {"PATCH", "/tasks/" + task, {{"title", "mine now"}}},
      {"DELETE", "/tasks/" + task, nullptr},
      {"GET", "/tasks/" + task + "/comments", nullptr},
      {"POST", "/tasks/" + task + "/comments", {{"body", "hi"}}},
      {"PATCH", "/goals/" + goal, {{"status", "completed"}}},
      {"DELETE", "/goals/" + goal, nullptr},
      {"POST", "/tasks", {{"title", "Sneaky"}, {"goal_id", goal}}},
  };
  for (const auto& c : cases) {
    // send_json is for the rows with a body; the others go through request, which needs the bearer
    // header written out.
    auto r = c.body.is_null() ? server->request(c.method, c.path, "",
                                                {{"Authorization", "Bearer " + other.access_token}})
                              : server->send_json(c.method, c.path, c.body, other.access_token);
    EXPECT_EQ(r.status, 404) << c.method << " " << c.path << " -> " << r.body;
  }
  EXPECT_TRUE(server->get("/tasks", other.access_token).json().empty());
  // The owner's view shows that the refused PATCH changed nothing, whatever its status said.
  auto still = server->get("/tasks/" + task, user.access_token).json();
  EXPECT_EQ(still["title"], "Private task");
  EXPECT_EQ(still["goal_id"], nullptr);
}

TEST_F(Plan, DuplicateAndSimilarTitlesAnswer409UntilForced) {
  const std::string existing = create("/tasks", {{"title", "Write the report"}}).json()["id"];
  // Case and punctuation do not make a title different, so those rows are duplicates. A plural, or
  // the words reordered with one dropped, is only similar.
  struct Case {
    const char* path;
    const char* title;
    const char* code;
  } cases[] = {
      {"/tasks", "write the report", "duplicate_title"},
      {"/tasks", "Write the report!", "duplicate_title"},
      {"/tasks", "Write the reports", "similar_title"},
      {"/tasks", "report write", "similar_title"},
  };
  for (const auto& c : cases) {
    auto r = create(c.path, {{"title", c.title}, {"priority", "medium"}});
    ASSERT_EQ(r.status, 409) << c.title << " -> " << r.body;
    auto detail = r.json()["detail"];
    EXPECT_EQ(detail["code"], c.code) << c.title;
    // A refused title is not stored, so every round still finds just the one original to report.
    ASSERT_EQ(detail["existing"].size(), 1u);
    // The whole object is compared, so an extra member in the answer, such as the priority, would
    // fail here.
    EXPECT_EQ(detail["existing"][0],
              Json({{"id", existing}, {"title", "Write the report"}, {"status", "pending"}}));
  }
  EXPECT_EQ(server->get("/tasks", user.access_token).json().size(), 1u);
  // This forced copy stays open and is what the original title clashes with further down.
  EXPECT_EQ(create("/tasks?force=true", {{"title", "Write the reports"}}).status, 201);
  EXPECT_EQ(create("/tasks", {{"title", "Something else entirely"}}).status, 201);

  // Finished tasks no longer block a new one with their title.
  server->send_json("PATCH", "/tasks/" + existing, {{"status", "done"}}, user.access_token);
  auto after = create("/tasks", {{"title", "Write the report"}});
  EXPECT_EQ(after.status, 409) << after.body;  // still clashes with the forced near-duplicate
  // The code tells which task was matched: the finished one has exactly this title and would give
  // duplicate_title.
  EXPECT_EQ(after.json()["detail"]["code"], "similar_title");

  const std::string goal = create("/goals", {{"title", "Ship the beta"}}).json()["id"];
  auto g = create("/goals", {{"title", "ship beta"}});
  ASSERT_EQ(g.status, 409);
  EXPECT_EQ(g.json()["detail"]["code"], "similar_title");
  EXPECT_EQ(g.json()["detail"]["existing"][0]["status"], "active");
  server->send_json("PATCH", "/goals/" + goal, {{"status", "completed"}}, user.access_token);
  // Completing the goal frees its title at once, as no forced near-copy is left open here.
  EXPECT_EQ(create("/goals", {{"title", "Ship the beta"}}).status, 201);
}

TEST_F(Plan, DeletingAGoalKeepsItsTasks) {
  auto goal = create("/goals", {{"title", "Launch"}, {"target_date", "2026-06-01"}}).json();
  EXPECT_EQ(goal["status"], "active");
  EXPECT_EQ(goal["target_date"], "2026-06-01");
  const std::string task =
      create("/tasks", {{"title", "Press kit"}, {"goal_id", goal["id"]}}).json()["id"];
  EXPECT_EQ(server->del("/goals/" + goal["id"].get<std::string>(), user.access_token).status, 204);
  auto t = server->get("/tasks/" + task, user.access_token);
  ASSERT_EQ(t.status, 200);
  // Only the link is cleared; the task itself outlives its goal.
  EXPECT_TRUE(t.json()["goal_id"].is_null());
  EXPECT_TRUE(server->get("/goals", user.access_token).json().empty());
}

TEST_F(Plan, InvalidValuesAnswer422) {
  const std::string id = create("/tasks", {{"title", "Valid"}}).json()["id"];
  // Each row breaks one rule. Some values are valid elsewhere: done is a status for tasks but not
  // for goals, and null clears a due date but not a title. A comment of spaces counts as empty.
  struct Case {
    std::string method, path;
    Json body;
  } cases[] = {
      {"POST", "/tasks", {{"title", ""}}},
      {"POST", "/tasks", {{"priority", "medium"}}},
      {"POST", "/tasks", {{"title", "x"}, {"priority", "urgent"}}},
      {"POST", "/tasks", {{"title", "x"}, {"status", "archived"}}},
      {"POST", "/tasks", {{"title", "x"}, {"due_date", "next week"}}},
      {"POST", "/tasks", {{"title", std::string(501, 'a')}}},
      {"PATCH", "/tasks/" + id, {{"status", "finished"}}},
      {"PATCH", "/tasks/" + id, {{"title", nullptr}}},
      {"PATCH", "/tasks/" + id, {{"priority", 3}}},
      {"POST", "/goals", {{"title", "g"}, {"status", "done"}}},
      {"POST", "/tasks/" + id + "/comments", {{"body", "  "}}},
  };
  for (const auto& c : cases) {
    auto r = server->send_json(c.method, c.path, c.body, user.access_token);
    EXPECT_EQ(r.status, 422) << c.method << " " << c.path << " " << c.body.dump() << " -> "
                             << r.body;
    // For a 422 the detail is plain text, unlike the object with code and existing tasks that a
    // 409 carries.
    EXPECT_TRUE(r.json()["detail"].is_string());
  }
  // None of the refused changes may have been applied in part.
  EXPECT_EQ(server->get("/tasks/" + id, user.access_token).json()["status"], "pending");
}

// The list is kept in memory between writes: every kind of write shows in
// the next read, and a token ended meanwhile gets no kept answer.
TEST_F(Plan, TheListFollowsEveryWrite) {
  // EXPECT and not ASSERT, because ASSERT returns without a value and cannot be used in a lambda
  // that returns one.
  auto list = [&] {
    auto r = server->get("/tasks", user.access_token);
    EXPECT_EQ(r.status, 200) << r.body;
    return r.json();
  };
  // The second read may come from memory and must equal the first. It also means a list is already
  // kept before the first write, so a stale one would show.
  EXPECT_EQ(list(), list());
  const std::string id = create("/tasks", {{"title", "Draft the brief"}}).json()["id"];
  ASSERT_EQ(list().size(), 1u);
  EXPECT_EQ(list()[0]["title"], "Draft the brief");

  server->send_json("PATCH", "/tasks/" + id, {{"title", "Send the brief"}}, user.access_token);
  EXPECT_EQ(list()[0]["title"], "Send the brief");

  const std::string goal = create("/goals", {{"title", "Ship the launch"}}).json()["id"];
  server->send_json("PATCH", "/tasks/" + id, {{"goal_id", goal}}, user.access_token);
  EXPECT_EQ(list()[0]["goal_id"], goal);
  // Deleting the goal changes the task without a write to the task itself, so the kept list has to
  // follow this too.
  ASSERT_EQ(server->send_json("DELETE", "/goals/" + goal, nullptr, user.access_token).status, 204);
  // Checked against a read of the single task, so list and record must agree whatever the value
  // is.
  EXPECT_EQ(list()[0]["goal_id"], server->get("/tasks/" + id, user.access_token).json()["goal_id"]);

  ASSERT_EQ(server->send_json("DELETE", "/tasks/" + id, nullptr, user.access_token).status, 204);
  EXPECT_TRUE(list().empty());

  // This has to come last, as it ends the token used by every call above. The list was read just
  // before, so an answer may still be kept when the 401 is due.
  ASSERT_EQ(server->post("/auth/logout-all", Json::object(), user.access_token).status, 204);
  EXPECT_EQ(server->get("/tasks", user.access_token).status, 401);
}

}  // namespace
}  // namespace perlune::server::testing
