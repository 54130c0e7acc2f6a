#pragma once
// What "it", "that one" or "the invoice" means: the task or goal the words
// name, the one the conversation was just about, or several too close to
// call.
#include <optional>
#include <string>
#include <vector>

#include "server/coach/plan.hpp"

namespace perlune::coach {

// "it", "that", "this one", "the last one", "the task", or nothing at all.
bool is_pronoun(const std::string& words);

struct Resolved {
  enum class Kind { one, ambiguous, none } kind = Kind::none;
  std::size_t index = 0;                // into board.tasks or board.goals
  std::vector<std::size_t> candidates;  // best first, when ambiguous
};

// A task by its words. Statuses in prefer are favoured when titles tie
// ("finish the report" means the open one); dropped tasks are left out
// unless include_dropped.
Resolved find_task(const std::string& words, const Board& board,
                   const std::vector<std::string>& prefer, bool include_dropped);

Resolved find_goal(const std::string& words, const Board& board);

std::optional<std::size_t> task_index(const Board& board, const std::string& id);
std::optional<std::size_t> goal_index(const Board& board, const std::string& id);

// Which of the offered choices an answer picks ("the first one", "2", "the
// report one", "both"), as indices into choices; empty when it picks none.
std::vector<std::size_t> pick_choice(const std::string& answer,
                                     const std::vector<std::string>& choices);

}  // namespace perlune::coach
