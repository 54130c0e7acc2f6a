#pragma once
// The coach's tools as the model sees them (one per plan action), and the
// check that turns a model's tool call into an Action. A call is read like
// user input: ids must be on the board, titles short and clean, statuses,
// priorities and dates from their allowed forms.
#include <cstddef>
#include <string_view>

#include <nlohmann/json.hpp>

#include "common/result.hpp"
#include "server/coach/coach.hpp"
#include "server/coach/model/chat_client.hpp"

namespace perlune::coach::model {

constexpr std::size_t kMaxTitleBytes = 200;
constexpr std::size_t kMaxCommentBytes = 2000;

// The "tools" member of a chat-completions request.
nlohmann::json coach_tools();

bool is_coach_tool(std::string_view name);

// The action a known tool call asks for, or why it cannot be made.
Result<Action> action_from_call(const ToolCall& call, const Board& board, const Context& context);

// The actions a known tool call asks for: one, or several for a correction
// of the last change (the wrong task put back, the right one changed).
Result<std::vector<Action>> actions_from_call(const ToolCall& call, const Board& board,
                                              const Context& context);

}  // namespace perlune::coach::model
