#pragma once
// The messages the model reads for one turn: the coach's rules, the board,
// the user's clock, the last few turns, then the user's message.
#include <cstddef>
#include <string_view>

#include <nlohmann/json.hpp>

#include "server/coach/coach.hpp"

namespace perlune::coach::model {

// The most tasks listed (open ones first); a long history of finished work
// would only crowd the prompt.
constexpr std::size_t kMaxPromptTasks = 150;
constexpr std::size_t kMaxPromptTurns = 6;

// The "messages" member of a chat-completions request.
nlohmann::json build_messages(std::string_view message, const Board& board, const Context& context,
                              const Now& now);

}  // namespace perlune::coach::model
