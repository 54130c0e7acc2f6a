#pragma once
// What one clause asks for, and the words that name its object, found by
// phrase patterns over the clause's tokens.
#include <string>

#include "server/coach/patterns.hpp"
#include "server/coach/tokens.hpp"

namespace perlune::coach {

enum class Intent {
  none,
  hello,
  thanks,
  help,
  no_thanks,
  whats_next,
  due_today,
  overdue,
  this_week,
  plate,
  goals_list,
  goal_tasks,
  undo,
  create_task,
  create_goal,
  to_goal,
  reschedule,
  goal_target,
  clear_due,
  rename,
  priority,
  link,
  start,
  done,
  block,
  unblock,
  drop,
  reopen,
  comment,
};

struct Classified {
  Intent intent = Intent::none;
  // "x": the task (or goal) named or the new title; "y": a second phrase
  // (new title, reason, comment, goal); "rest": words holding a date.
  Captures slots;
  std::string value;  // a fixed value the pattern carries (a priority)
};

// Tokens [from, to) of one clause, fillers already gone.
Classified classify(const Tokens& tokens, std::size_t from, std::size_t to);

// Request words typed with a slip ("ad a taks", "remnd me", "teh") read as
// the word meant; words the coach knows, and dates, stay as they are. Only
// the tokens' words change: titles are still cut from what the user wrote.
void correct_slips(Tokens& tokens);

// True for intents that change the plan.
bool changes_plan(Intent intent);

}  // namespace perlune::coach
