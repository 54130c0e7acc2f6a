#include "server/services/conversation_state.hpp"

#include <gtest/gtest.h>

namespace perlune::server::services {
namespace {

using namespace std::chrono_literals;

ConversationState full_state() {
  ConversationState s;
  s.context.recent_task_ids = {"t1", "t2"};
  s.context.recent_goal_id = "g1";
  s.context.pending = coach::PendingChoice{"mark the report done", "task", {"t3", "t4"}};
  s.context.recent_turns = {{"user", "add \"write\" the report ✓"}, {"coach", "Added **Write**"}};
  using Kind = PlanChange::Kind;
  PlanChange status(Kind::TaskField, "t1", "Pay rent", "status", "pending");
  PlanChange due(Kind::TaskField, "t2", "Call Sam", "due_date");
  PlanChange to_goal(Kind::TaskToGoal, "g2", "Write");
  store::Task task;
  task.id = "t5";
  task.user_id = "u";
  task.title = "Write";
  task.status = "blocked";
  task.goal_id = "g1";
  task.due_date = "2026-03-17";
  task.created_at = "2026-03-01T09:00:00.000Z";
  task.updated_at = "2026-03-02T09:00:00.000Z";
  to_goal.task = task;
  to_goal.comments = {{"c1", "t5", "two pages", "2026-03-01T10:00:00.000Z"}};
  s.undo = {{Kind::CreatedTask, "t6", "Buy milk"}, status, due, to_goal};
  return s;
}

TEST(ConversationState, RoundTripsThroughJson) {
  const auto s = full_state();
  const auto back = state_from_json(state_to_json(s));
  EXPECT_EQ(back.context.recent_task_ids, s.context.recent_task_ids);
  EXPECT_EQ(back.context.recent_goal_id, s.context.recent_goal_id);
  ASSERT_TRUE(back.context.pending);
  EXPECT_EQ(back.context.pending->clause, "mark the report done");
  EXPECT_EQ(back.context.pending->candidate_ids, (std::vector<std::string>{"t3", "t4"}));
  ASSERT_EQ(back.context.recent_turns.size(), 2u);
  EXPECT_EQ(back.context.recent_turns[0].text, "add \"write\" the report ✓");
  EXPECT_EQ(back.context.recent_turns[1].role, "coach");

  ASSERT_EQ(back.undo.size(), 4u);
  EXPECT_EQ(back.undo[0].kind, PlanChange::Kind::CreatedTask);
  EXPECT_EQ(back.undo[1].before, "pending");
  EXPECT_EQ(back.undo[2].field, "due_date");
  EXPECT_FALSE(back.undo[2].before);
  ASSERT_TRUE(back.undo[3].task);
  EXPECT_EQ(back.undo[3].task->id, "t5");
  EXPECT_EQ(back.undo[3].task->status, "blocked");
  EXPECT_EQ(back.undo[3].task->goal_id, "g1");
  EXPECT_EQ(back.undo[3].task->created_at, "2026-03-01T09:00:00.000Z");
  ASSERT_EQ(back.undo[3].comments.size(), 1u);
  EXPECT_EQ(back.undo[3].comments[0].body, "two pages");
  EXPECT_EQ(back.undo[3].comments[0].task_id, "t5");
}

TEST(ConversationState, TheCoachSeesOnlyRecordsStillOnTheBoard) {
  coach::Board board;
  board.tasks.resize(1);
  board.tasks[0].id = "t2";
  auto ctx = context_for(full_state(), board, coach::Date{2026y / 3 / 1});
  EXPECT_EQ(ctx.recent_task_ids, std::vector<std::string>{"t2"});  // t1 was deleted since
  EXPECT_FALSE(ctx.recent_goal_id);
  EXPECT_EQ(ctx.undo_summary,
            (std::vector<std::string>{"Removed **Buy milk**", "Put **Pay rent** back to To-Do",
                                      "Took the due date off **Call Sam**",
                                      "Turned **Write** back into a task"}));

  board.goals.resize(1);
  board.goals[0].id = "g1";
  EXPECT_EQ(context_for(full_state(), board, coach::Date{2026y / 3 / 1}).recent_goal_id, "g1");
}

TEST(ConversationState, DamagedOrUnknownStateReadsEmpty) {
  const std::string good = state_to_json(full_state());
  ASSERT_FALSE(state_from_json(good).undo.empty());
  auto replaced = [&](const std::string& from, const std::string& to) {
    std::string s = good;
    auto at = s.find(from);
    EXPECT_NE(at, std::string::npos) << from;
    return at == std::string::npos ? s : s.replace(at, from.size(), to);
  };
  const std::string cases[] = {
      "",
      "not json",
      "[]",
      "{}",
      "null",
      good.substr(0, good.size() / 2),
      replaced("\"version\":1", "\"version\":2"),
      replaced("\"version\":1", "\"version\":\"1\""),
      replaced("\"recent_task_ids\":[\"t1\",\"t2\"]", "\"recent_task_ids\":5"),
      replaced("\"recent_task_ids\":[\"t1\",\"t2\"]", "\"recent_task_ids\":[1,2]"),
      replaced("\"kind\":\"created_task\"", "\"kind\":\"launch_rocket\""),
      replaced("\"candidate_ids\"", "\"candidates\""),
      replaced("\"comments\":[", "\"comments\":{\"x\":1},\"was\":["),
      replaced("\"role\":\"user\"", "\"role\":{}"),
  };
  for (const auto& text : cases) {
    SCOPED_TRACE(text);
    auto s = state_from_json(text);
    EXPECT_TRUE(s.context.recent_task_ids.empty());
    EXPECT_FALSE(s.context.recent_goal_id);
    EXPECT_FALSE(s.context.pending);
    EXPECT_TRUE(s.context.recent_turns.empty());
    EXPECT_TRUE(s.undo.empty());
  }
}

TEST(ConversationState, AfterATurn) {
  const auto s = full_state();
  AppliedTurn quiet;  // touched nothing, asked nothing: "it" still means the same tasks
  quiet.undo = s.undo;
  auto kept = after_turn(s, quiet, std::nullopt, "thanks", "You're welcome.");
  EXPECT_EQ(kept.context.recent_task_ids, s.context.recent_task_ids);
  EXPECT_EQ(kept.context.recent_goal_id, s.context.recent_goal_id);
  EXPECT_FALSE(kept.context.pending);
  EXPECT_EQ(kept.undo.size(), s.undo.size());

  coach::PendingChoice ask{"rename the report", "task", {"t7", "t8"}};
  auto asked = after_turn(s, AppliedTurn{}, ask, "rename the report", "Which one?");
  EXPECT_TRUE(asked.context.recent_task_ids.empty());
  EXPECT_FALSE(asked.context.recent_goal_id);
  ASSERT_TRUE(asked.context.pending);
  EXPECT_EQ(asked.context.pending->candidate_ids, ask.candidate_ids);
  EXPECT_TRUE(asked.undo.empty());

  AppliedTurn touched;
  touched.task_ids = {"t9"};
  auto state = after_turn(s, touched, std::nullopt, "add x", "Added **X**");
  EXPECT_EQ(state.context.recent_task_ids, std::vector<std::string>{"t9"});
  EXPECT_FALSE(state.context.recent_goal_id);

  // Only the last few messages are kept, newest last.
  for (int i = 0; i < 5; ++i) {
    state = after_turn(state, AppliedTurn{}, std::nullopt, "m" + std::to_string(i), "r");
  }
  ASSERT_EQ(state.context.recent_turns.size(), kRecentTurns);
  EXPECT_EQ(state.context.recent_turns.front().text, "m2");
  EXPECT_EQ(state.context.recent_turns.back().text, "r");
  EXPECT_EQ(state.context.recent_turns[kRecentTurns - 2].text, "m4");
}

}  // namespace
}  // namespace perlune::server::services
