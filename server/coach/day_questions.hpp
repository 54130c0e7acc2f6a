#pragma once
// Questions about the day, answered from what was recorded and from the plan:
// time in a program or on a task, how the day went, what was finished, what
// is on today's plate, and what to do with some free minutes. They change
// nothing on the plan.
#include <optional>
#include <string_view>

#include "server/coach/coach.hpp"
#include "server/coach/tokens.hpp"

namespace perlune::coach {

// Whether the message is such a question, so the server works out the day's
// facts (Board::day) only when they will be read.
bool asks_about_day(std::string_view message);

namespace rules {

// The answer when the whole message is such a question; nullopt otherwise.
std::optional<Reply> answer_day(const Tokens& tokens, const Board& board, const Now& now);

}  // namespace rules
}  // namespace perlune::coach
