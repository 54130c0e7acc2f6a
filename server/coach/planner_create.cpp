// New tasks and goals.
#include "server/coach/planner.hpp"

#include <algorithm>
#include <array>
#include <cctype>

#include "server/coach/clauses.hpp"
#include "server/coach/intents.hpp"
#include "server/coach/matching.hpp"
#include "server/coach/references.hpp"
#include "server/coach/slots.hpp"
#include "server/coach/text.hpp"
#include "server/coach/tokens.hpp"

namespace perlune::coach::rules {

void Planner::create_task(Span title_span, std::optional<When> date) {
  ParsedTitle p = parse_title(text_, t_, title_span, now_, &board_);
  // A date in the title itself wins, then the caller's, then the list's, then the carried one.
  if (!p.date) p.date = date ? date : list_date_ ? list_date_ : carried_date_;
  // A carried date serves one task: cleared here, it can't spread to the next. It also goes when
  // the title names the same date, but stays when the caller passed a date.
  if (p.date && !date && carried_date_ && *p.date == *carried_date_) carried_date_.reset();
  if (!p.goal_id) p.goal_id = list_goal_;
  if (!p.priority) p.priority = list_priority_;
  if (content_words(p.title).empty()) {
    say("What should the task be? Try \"remind me to send the invoice by Friday\".");
    return;
  }
  std::string key = lower(p.title);
  for (const auto& t : board_.tasks) {
    // Only open tasks block a new one, so a title can be used again once its task is closed.
    if (is_open(t) && lower(t.title) == key) {
      say("You already have " + bold(t.title) + " on your board (" + status_label(t.status) + ").");
      touch(t.id);
      return;
    }
  }
  for (const auto& m : made_) {
    // made_ also holds goals from create_goal; get_if gives null for those, so a goal never hides
    // a task of the same name.
    auto* c = std::get_if<CreateTask>(&reply_.actions[m.action]);
    if (c && lower(c->title) == key) return;  // said twice in one breath
  }
  std::optional<Date> due = p.date ? std::optional<Date>(p.date->date) : std::nullopt;
  std::optional<TimeOfDay> time = p.date ? p.date->time : std::nullopt;
  CreateTask c{p.title, p.priority.value_or("medium"), due, p.goal_id, time};
  reply_.actions.push_back(c);
  say(created_sentence(c));
  // Records where the action and its sentence ended up, so both must already have been added. The
  // indexes stay right as more actions are appended.
  made_.push_back(Made{reply_.actions.size() - 1, sentences_.size() - 1});
}

void Planner::create_goal(Span title_span, std::optional<When> date) {
  ParsedTitle p = parse_title(text_, t_, title_span, now_, nullptr);
  // Goals take no list date, and using the carried date here doesn't clear it.
  if (!p.date) p.date = date ? date : carried_date_;
  if (content_words(p.title).empty()) {
    say("What is the goal? Try \"new goal: ship the beta by March\".");
    return;
  }
  std::string key = lower(p.title);
  for (const auto& g : board_.goals) {
    if (g.status != "completed" && lower(g.title) == key) {
      say("You already have the goal " + bold(g.title) + ".");
      return;
    }
  }
  // Only the day is kept; a time said with the date is dropped.
  CreateGoal g{p.title, p.date ? std::optional<Date>(p.date->date) : std::nullopt};
  reply_.actions.push_back(g);
  say(goal_sentence(g));
  made_.push_back(Made{reply_.actions.size() - 1, sentences_.size() - 1});
}

}  // namespace perlune::coach::rules
