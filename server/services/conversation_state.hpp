#pragma once
// What the server keeps of one user's conversation between messages: the
// coach's context and the changes "undo" would revert. Kept in the store as
// JSON text, so a reload or a restart does not lose it.
#include <string>
#include <string_view>

#include "server/coach/plan.hpp"
#include "server/services/plan_changes.hpp"

namespace perlune::server::services {

// The messages the coach sees of the conversation so far.
constexpr std::size_t kRecentTurns = 6;

struct ConversationState {
  // undo_summary is not kept: it is written from `undo` when the state is used.
  coach::Context context;
  UndoRecord undo;
};

std::string state_to_json(const ConversationState& state);

// Empty, damaged or unknown text reads as an empty state.
ConversationState state_from_json(std::string_view text);

// The context for the coach: the undo lines dated against today, the last
// changes (from the undo record) for corrections, and the
// recent records the user has removed since left out (they are no longer "it").
coach::Context context_for(const ConversationState& state, const coach::Board& board,
                           coach::Date today);

// The state after one exchange. The records the turn created or touched
// become the recent ones; a turn that touched nothing and asked nothing keeps
// the earlier ones. The reply's question is the one pending now.
ConversationState after_turn(ConversationState state, const AppliedTurn& applied,
                             const std::optional<coach::PendingChoice>& ask,
                             const std::string& message, const std::string& reply);

}  // namespace perlune::server::services
