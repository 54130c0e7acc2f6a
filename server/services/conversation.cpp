#include "server/services/conversation.hpp"

#include <cstdio>
#include <cstdlib>

#include "common/logging.hpp"
#include "server/coach/day_questions.hpp"
#include "server/services/activity_days.hpp"
#include "server/services/conversation_state.hpp"
#include "server/services/plan_changes.hpp"
#include "server/util/time.hpp"

namespace perlune::server::services {

namespace {

coach::Board board_of(Services& s, const std::string& user_id, const coach::TimeZone& zone) {
  coach::Board board;
  for (const auto& t : s.store.tasks(user_id)) {
    std::optional<coach::Date> due;
    if (t.due_date) due = coach::parse_iso_date(*t.due_date);
    std::optional<coach::LocalTime> remind;
    if (auto at = t.remind_at ? util::parse_iso(*t.remind_at) : std::nullopt) {
      remind = coach::to_local(std::chrono::floor<std::chrono::seconds>(*at), zone);
    }
    board.tasks.push_back(
        {t.id, t.title, t.status, t.priority, t.goal_id, due, t.updated_at, remind});
  }
  for (const auto& g : s.store.goals(user_id)) {
    std::optional<coach::Date> target;
    if (g.target_date) target = coach::parse_iso_date(*g.target_date);
    board.goals.push_back({g.id, g.title, g.status, target});
  }
  return board;
}

}  // namespace

Conversation::Conversation(Services& s, std::unique_ptr<coach::Coach> coach,
                           std::shared_ptr<const coach::TimeZone> zone)
    : s_(s), coach_(std::move(coach)), zone_(std::move(zone)) {}

Result<ChatTurn> Conversation::chat(const std::string& user_id, const std::string& text) {
  std::lock_guard lock(mutex_);
  const auto at = std::chrono::floor<std::chrono::seconds>(util::Clock::now());
  const coach::Now now = coach::now_at(at, *zone_);
  try {
    auto state = state_from_json(s_.store.coach_state(user_id).value_or(""));
    auto board = board_of(s_, user_id, *zone_);
    const bool about_the_day = coach::asks_about_day(text);
    if (about_the_day) board.day = day_facts(s_, user_id, at, *zone_);
    const auto context = context_for(state, board, now.today);
    // The day's questions are answered from the facts by the rules whatever
    // the engine: a model is never handed the user's activity.
    auto reply = about_the_day ? Result<coach::Reply>(coach::understand(text, board, context, now))
                               : coach_->respond(text, board, context, now);
    if (!reply) return fail(reply.error());
    // The plan changes, the memory of them and both messages are kept
    // together or not at all.
    ChatTurn turn;
    s_.store.in_transaction([&] {
      auto applied = apply_actions(s_.store, user_id, reply->actions, state.undo, *zone_);
      state = after_turn(std::move(state), applied, reply->ask, text, reply->text);
      s_.store.set_coach_state(user_id, state_to_json(state));
      turn.user = s_.store.add_message(user_id, "user", text);
      turn.reply = s_.store.add_reply(user_id, reply->text, reply->engine);
    });
    return turn;
  } catch (const store::StoreError& e) {
    logging::get("perlune::server::voice")->error("conversation turn not saved: {}", e.what());
    return fail("your plan could not be saved just now");
  }
}

}  // namespace perlune::server::services
