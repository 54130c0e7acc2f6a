// The conversation's memory and undo against the real server binary.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>

#include "server/tests/server_process.hpp"

namespace perlune::server::testing {
namespace {

ServerOptions utc_server() {
  ServerOptions o;
  o.env["PERLUNE_TIME_ZONE"] = "UTC";
  return o;
}

std::string tomorrow_utc() {
  using namespace std::chrono;
  year_month_day d{floor<days>(system_clock::now()) + days{1}};
  char buf[16];
  std::snprintf(buf, sizeof buf, "%04d-%02u-%02u", static_cast<int>(d.year()),
                static_cast<unsigned>(d.month()), static_cast<unsigned>(d.day()));
  return buf;
}

class Conversation : public ::testing::Test {
 protected:
  void SetUp() override { user = sign_up(server, "talk@example.com"); }

  std::string say(const std::string& text, const TestUser& who) {
    auto r = server.post("/voice/chat", {{"text", text}}, who.access_token);
    EXPECT_EQ(r.status, 200) << r.body;
    return r.json().value("reply", "");
  }
  std::string say(const std::string& text) { return say(text, user); }
  Json tasks() const { return server.get("/tasks", user.access_token).json(); }
  Json task_titled(const std::string& title) const {
    for (const auto& t : tasks()) {
      if (t["title"] == title) return t;
    }
    return nullptr;
  }

  ServerProcess server{utc_server()};
  TestUser user;
};

TEST_F(Conversation, TwoRequestsInOneMessageAreBothFiledAndUndoneTogether) {
  say("add pay rent");
  auto reply = say("add buy milk and also call the bank tomorrow");
  EXPECT_NE(reply.find("**Buy milk**"), std::string::npos) << reply;
  EXPECT_NE(reply.find("**Call the bank**"), std::string::npos) << reply;
  ASSERT_EQ(tasks().size(), 3u) << tasks().dump();
  ASSERT_FALSE(task_titled("Buy milk").is_null());
  Json bank = task_titled("Call the bank");
  ASSERT_FALSE(bank.is_null());
  EXPECT_EQ(bank["due_date"], tomorrow_utc());

  // Someone else's undo has nothing of ours to revert.
  auto other = sign_up(server, "other@example.com");
  say("undo", other);
  EXPECT_EQ(tasks().size(), 3u);

  auto undone = say("undo");
  EXPECT_NE(undone.find("Undone"), std::string::npos) << undone;
  EXPECT_NE(undone.find("**Buy milk**"), std::string::npos) << undone;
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
  EXPECT_EQ(report["priority"], "medium");
  say("add pay rent");
  say("thanks");  // a turn that touches nothing: "it" still means the last task

  server.restart();
  auto reply = say("make it high priority");
  EXPECT_NE(reply.find("**Pay rent**"), std::string::npos) << reply;
  EXPECT_EQ(task_titled("Pay rent")["priority"], "high");
  EXPECT_EQ(task_titled("Write the report")["priority"], "medium");

  server.restart();
  say("undo");
  EXPECT_EQ(task_titled("Pay rent")["priority"], "medium");
  EXPECT_EQ(tasks().size(), 2u);
}

TEST_F(Conversation, ANudgeInTheConversationCarriesItsKindBesideItsText) {
  std::string id = raise_side_task(server, user);
  ASSERT_FALSE(id.empty());
  auto pending = server.get("/nudges/pending", user.access_token).json();
  ASSERT_EQ(pending.size(), 1u);
  auto messages = server.get("/voice/messages", user.access_token).json()["messages"];
  ASSERT_FALSE(messages.empty());
  const Json& nudge = messages.back();
  EXPECT_EQ(nudge["role"], "assistant");
  EXPECT_EQ(nudge["content"],
            "[Nudge \xE2\x80\x94 side_task] " + pending[0]["content"].get<std::string>());
  EXPECT_EQ(nudge["nudge_kind"], "side_task");
  // Typed messages and the coach's replies have no such key at all.
  for (std::size_t i = 0; i + 1 < messages.size(); ++i) {
    EXPECT_FALSE(messages[i].contains("nudge_kind")) << messages[i].dump();
  }
  auto chat = server.post("/voice/chat", {{"text", "thanks"}}, user.access_token).json();
  EXPECT_FALSE(chat["user_message"].contains("nudge_kind")) << chat.dump();
  EXPECT_FALSE(chat["message"].contains("nudge_kind")) << chat.dump();
}

}  // namespace
}  // namespace perlune::server::testing
