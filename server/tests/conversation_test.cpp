// The conversation's memory and undo against the real server binary.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>

#include "server/tests/server_process.hpp"

namespace perlune::server::testing {
namespace {

// Pins the server to UTC so that "tomorrow" in a message falls on the same calendar day that
// tomorrow_utc() computes. In a zone hours away from UTC the two would differ for part of every
// day.
ServerOptions utc_server() {
  ServerOptions o;
  o.env["PERLUNE_TIME_ZONE"] = "UTC";
  return o;
}

// The day is added while the date is still a day count and only then split into year, month and
// day, so month and year ends roll over: 2024-12-31 gives 2025-01-01.
std::string tomorrow_utc() {
  using namespace std::chrono;
  year_month_day d{floor<days>(system_clock::now()) + days{1}};
  char buf[16];
  std::snprintf(buf, sizeof buf, "%04d-%02u-%02u", static_cast<int>(d.year()),
                static_cast<unsigned>(d.month()), static_cast<unsigned>(d.day()));
  return buf;
}

// GoogleTest builds a new fixture object for every test, so each one has its own server process
// and account. That is why the tests can compare exact task counts and restart the server freely.
class Conversation : public ::testing::Test {
 protected:
  void SetUp() override { user = sign_up(server, "talk@example.com"); }

  // A status other than 200 is recorded as a failure but does not stop the test, since ASSERT
  // macros cannot be used in a function that returns a value. A reply without the "reply" key
  // becomes an empty string, which then fails the caller's search for a title.
  std::string say(const std::string& text, const TestUser& who) {
    auto r = server.post("/voice/chat", {{"text", text}}, who.access_token);
    EXPECT_EQ(r.status, 200) << r.body;
    return r.json().value("reply", "");
  }
  std::string say(const std::string& text) { return say(text, user); }
  Json tasks() const { return server.get("/tasks", user.access_token).json(); }
  // Fetches the list anew on each call, so the result shows the server's state at that moment.
  // Returns the first match, or a null Json when no title is equal; the comparison is exact,
  // including the capital the server puts on a title.
  Json task_titled(const std::string& title) const {
    for (const auto& t : tasks()) {
      if (t["title"] == title) return t;
    }
    return nullptr;
  }

  // Constructed together with the fixture, before SetUp() runs, because SetUp() signs the user up
  // against it.
  ServerProcess server{utc_server()};
  TestUser user;
};

TEST_F(Conversation, TwoRequestsInOneMessageAreBothFiledAndUndoneTogether) {
  // This earlier task is the control: it must outlive the undo below, which shows that undo takes
  // back one message and not the whole list.
  say("add pay rent");
  auto reply = say("add buy milk and also call the bank tomorrow");
  EXPECT_NE(reply.find("**Buy milk**"), std::string::npos) << reply;
  EXPECT_NE(reply.find("**Call the bank**"), std::string::npos) << reply;
  ASSERT_EQ(tasks().size(), 3u) << tasks().dump();
  ASSERT_FALSE(task_titled("Buy milk").is_null());
  Json bank = task_titled("Call the bank");
  ASSERT_FALSE(bank.is_null());
  // The word "tomorrow" closes the message, and the title checked above no longer contains it: it
  // has become the due date.
  EXPECT_EQ(bank["due_date"], tomorrow_utc());

  // Someone else's undo has nothing of ours to revert.
  auto other = sign_up(server, "other@example.com");
  say("undo", other);
  EXPECT_EQ(tasks().size(), 3u);

  auto undone = say("undo");
  EXPECT_NE(undone.find("Undone"), std::string::npos) << undone;
  EXPECT_NE(undone.find("**Buy milk**"), std::string::npos) << undone;
  // Three tasks less the two from the last message leaves one. This has to be an ASSERT, because
  // the next line indexes the first element.
  ASSERT_EQ(tasks().size(), 1u) << tasks().dump();
  EXPECT_EQ(tasks()[0]["title"], "Pay rent");

  // Undo was used up: a second one changes nothing.
  say("undo");
  EXPECT_EQ(tasks().size(), 1u);
}

TEST_F(Conversation, ContextAndUndoSurviveARestart) {
  say("add write the report");
  Json report = task_titled("Write the report");
  ASSERT_FALSE(report.is_null()) << tasks().dump();
  // The priority a task gets when none is given; the checks after both restarts compare against
  // this starting value.
  EXPECT_EQ(report["priority"], "medium");
  say("add pay rent");
  say("thanks");  // a turn that touches nothing: "it" still means the last task

  // The new process starts without the old one's memory, so "it" can only lead to the rent task if
  // the conversation's context was stored.
  server.restart();
  auto reply = say("make it high priority");
  EXPECT_NE(reply.find("**Pay rent**"), std::string::npos) << reply;
  EXPECT_EQ(task_titled("Pay rent")["priority"], "high");
  // The older task must stay as it was, otherwise "it" reached more than the last task.
  EXPECT_EQ(task_titled("Write the report")["priority"], "medium");

  // Restarting again between the change and the undo shows that the undo record is stored as well.
  server.restart();
  say("undo");
  EXPECT_EQ(task_titled("Pay rent")["priority"], "medium");
  // The undo reverts the priority change only; both creations came in earlier messages and stay.
  EXPECT_EQ(tasks().size(), 2u);
}

TEST_F(Conversation, ANudgeInTheConversationCarriesItsKindBesideItsText) {
  std::string id = raise_side_task(server, user);
  ASSERT_FALSE(id.empty());
  auto pending = server.get("/nudges/pending", user.access_token).json();
  // Exactly one pending nudge, so pending[0] below must be the same nudge as the last message of
  // the conversation.
  ASSERT_EQ(pending.size(), 1u);
  auto messages = server.get("/voice/messages", user.access_token).json()["messages"];
  ASSERT_FALSE(messages.empty());
  const Json& nudge = messages.back();
  EXPECT_EQ(nudge["role"], "assistant");
  // The three escaped bytes are an em dash in UTF-8. The space after \x94 also ends the escape,
  // which would otherwise take in any hex digits that followed.
  EXPECT_EQ(nudge["content"],
            "[Nudge \xE2\x80\x94 side_task] " + pending[0]["content"].get<std::string>());
  EXPECT_EQ(nudge["nudge_kind"], "side_task");
  // Typed messages and the coach's replies have no such key at all.
  for (std::size_t i = 0; i + 1 < messages.size(); ++i) {
    // The loop stops before the last message, which is the nudge itself. Writing the bound as i +
    // 1 < size() avoids an unsigned wrap that size() - 1 would have on an empty list.
    EXPECT_FALSE(messages[i].contains("nudge_kind")) << messages[i].dump();
  }
  auto chat = server.post("/voice/chat", {{"text", "thanks"}}, user.access_token).json();
  EXPECT_FALSE(chat["user_message"].contains("nudge_kind")) << chat.dump();
  EXPECT_FALSE(chat["message"].contains("nudge_kind")) << chat.dump();
}

// Questions about the day on the real server: the facts come from the readings
// stored through the activity API, and no program a privacy rule hides is named,
// even one whose rule came after its readings.
class DayQuestions : public ::testing::Test {
 protected:
  // The server's zone puts local noon near now, so the minutes below never
  // straddle a local midnight.
  static std::chrono::hours zone_offset() {
    using namespace std::chrono;
    auto now = system_clock::now();
    // Twelve minus the UTC hour moves the local clock to between 12:00 and 12:59. At 20:30 UTC the
    // offset is -8 and local time is 12:30; at 03:10 UTC it is +9 and local time is 12:10.
    int h = 12 - static_cast<int>(duration_cast<hours>(now - floor<days>(now)).count());
    return hours{h > 12 ? h - 24 : h};
  }
  static ServerOptions options() {
    ServerOptions o;
    char zone[16];
    // The sign is printed apart from the absolute value so that the hour keeps two digits: -8
    // becomes "-08:00" and 9 becomes "+09:00".
    std::snprintf(zone, sizeof zone, "%c%02d:00", zone_offset().count() < 0 ? '-' : '+',
                  static_cast<int>(std::abs(zone_offset().count())));
    o.env["PERLUNE_TIME_ZONE"] = zone;
    return o;
  }
  static std::string iso(std::chrono::sys_seconds t) {
    using namespace std::chrono;
    year_month_day d{floor<days>(t)};
    hh_mm_ss<seconds> clock{t - floor<days>(t)};
    char buf[32];
    std::snprintf(buf, sizeof buf, "%04d-%02u-%02uT%02d:%02d:%02dZ", static_cast<int>(d.year()),
                  static_cast<unsigned>(d.month()), static_cast<unsigned>(d.day()),
                  static_cast<int>(clock.hours().count()),
                  static_cast<int>(clock.minutes().count()),
                  static_cast<int>(clock.seconds().count()));
    return buf;
  }
  std::string say(const TestUser& who, const std::string& text) {
    auto r = server.post("/voice/chat", {{"text", text}}, who.access_token);
    EXPECT_EQ(r.status, 200) << r.body;
    return r.json().value("reply", "");
  }

  ServerProcess server{options()};
};

// The order of the setup matters: consent and the first privacy rule come before the readings, the
// second rule after them, so both ways of hiding a program are exercised.
TEST_F(DayQuestions, AreAnsweredFromStoredReadingsWithoutNamingHiddenPrograms) {
  using namespace std::chrono;
  auto user = sign_up(server, "day-questions@example.com");
  ASSERT_EQ(server.send_json("PUT", "/consent", {{"granted", true}}, user.access_token).status,
            200);
  ASSERT_EQ(
      server
          .post("/tasks", {{"title", "Write the quarterly report"}, {"status", "in_progress"}},
                user.access_token)
          .status,
      201);
  ASSERT_EQ(server
                .post("/privacy/rules", {{"program", "keepassxc"}, {"action", "exclude"}},
                      user.access_token)
                .status,
            201);
  // Twenty minutes that end well before now: the report, the password
  // manager (its rule empties it on arrival), then a chat program.
  const sys_seconds base{floor<minutes>(system_clock::now()) - 40min};
  Json readings = Json::array();
  // Adds one reading every 30 seconds over a half-open range, so neighbouring blocks never share a
  // timestamp. Ten minutes make 20 readings and five make 10, 40 in all.
  auto add = [&](int from_min, int to_min, const char* process, const char* title) {
    for (auto t = base + minutes{from_min}; t < base + minutes{to_min}; t += 30s) {
      readings.push_back({{"recorded_at", iso(t)},
                          {"process_name", process},
                          {"window_title", title},
                          {"idle_seconds", 1},
                          {"is_locked", false}});
    }
  };
  add(0, 10, "code", "Write the quarterly report - notes.md");
  add(10, 15, "keepassxc", "Bank passwords");
  add(15, 20, "mattermost", "Secret channel");
  ASSERT_EQ(server.post("/activity", {{"readings", readings}}, user.access_token).status, 201);

  EXPECT_EQ(say(user, "How much time did I spend in code today?"),
            "You spent **10 minutes** in **code** today.");
  EXPECT_EQ(say(user, "how much time did I spend in mattermost today?"),
            "You spent **5 minutes** in **mattermost** today.");
  // The question leaves out "Write", yet the answer must give the task's full title.
  EXPECT_EQ(say(user, "how long did I work on the quarterly report today?"),
            "You worked on **Write the quarterly report** for **10 minutes** today.");

  // A rule made after the readings came hides them from then on.
  ASSERT_EQ(server
                .post("/privacy/rules", {{"program", "mattermost"}, {"action", "exclude"}},
                      user.access_token)
                .status,
            201);
  std::string hidden = say(user, "how much time did I spend in mattermost today?");
  // The 10 minutes are 5 of keepassxc and 5 of mattermost. Even though the question itself names
  // the program, the reply must not repeat it.
  EXPECT_EQ(hidden,
            "I don't see that program or task in what was recorded today. 10 minutes went to "
            "programs your privacy rules keep out; I don't name those.");
  std::string day = say(user, "how did I do today?");
  // rfind with position 0 can only match at the very start, so this is a prefix test and whatever
  // follows the sentence is left open. The other 10 minutes are again the two hidden programs.
  EXPECT_EQ(day.rfind("Today: **10 minutes** on your tasks and **10 minutes** on other things. "
                      "Longest focus: **10 minutes** on **Write the quarterly report**.",
                      0),
            0u)
      << day;
  // Adding the offset before formatting makes the first ten characters the local date the server
  // files the day under; the rest of the string is cut off.
  auto view = server.get("/activity/day?date=" +
                             iso(floor<seconds>(system_clock::now()) + zone_offset()).substr(0, 10),
                         user.access_token);
  ASSERT_EQ(view.status, 200) << view.body;
  // The day view is searched as raw text, so a hidden name is caught in whatever field it turns
  // up.
  for (const std::string& text : {hidden, day, view.body}) {
    for (const char* secret : {"keepassxc", "mattermost", "Bank passwords", "Secret channel"}) {
      EXPECT_EQ(text.find(secret), std::string::npos) << secret << " in " << text;
    }
  }
  // The questions changed nothing on the plan.
  auto tasks = server.get("/tasks", user.access_token).json();
  // Phrases like "work on the quarterly report" could also be read as commands, so the plan must
  // still hold one task with its status unchanged.
  ASSERT_EQ(tasks.size(), 1u);
  EXPECT_EQ(tasks[0]["status"], "in_progress");

  // Without consent the day is not recorded, and the coach says so.
  auto other = sign_up(server, "day-questions-off@example.com");
  // This account never granted consent and has no tasks, which is why the plan part reports
  // nothing done.
  EXPECT_EQ(say(other, "how did I do today?"),
            "Activity monitoring is off, so your day isn't being recorded — I can't say where the "
            "time went. From your plan: nothing marked done today.");
}

}  // namespace
}  // namespace perlune::server::testing
