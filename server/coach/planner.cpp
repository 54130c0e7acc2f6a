// One message through the pipeline: each clause is classified, its target
// resolved and handed to its intent; then the reply is put together.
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

Planner::Target Planner::target(Span words_span, Span clause,
                                const std::vector<std::string>& prefer, bool include_dropped,
                                bool empty_means_current) {
  Target r;
  if (forced_task_) {
    if (auto i = task_index(board_, *forced_task_)) {
      r.kind = TargetKind::task;
      r.task = &board_.tasks[*i];
    }
    return r;
  }
  std::string w = words(words_span);
  std::string low = token_words(words_span);
  if (low == "all" || low == "everything" || low == "all my tasks" || low == "all tasks" ||
      low == "every task" || low == "all of them" || low == "all the tasks" ||
      low == "the whole list" || low == "my whole list") {
    say("I won't change everything at once — name the tasks one by one.");
    return r;
  }
  if (is_pronoun(low)) {
    if (low.empty() && empty_means_current) {
      if (const TaskView* current = latest_in_progress(board_)) {
        r.kind = TargetKind::task;
        r.task = current;
        return r;
      }
    }
    if (!made_.empty() && made_task(made_.size() - 1) != nullptr) {
      r.kind = TargetKind::new_task;
      r.made = made_.size() - 1;
      return r;
    }
    if (!touched_.empty()) {
      if (auto i = task_index(board_, touched_.back())) {
        r.kind = TargetKind::task;
        r.task = &board_.tasks[*i];
        return r;
      }
    }
    for (auto it = context_.recent_task_ids.rbegin(); it != context_.recent_task_ids.rend(); ++it) {
      if (auto i = task_index(board_, *it)) {
        r.kind = TargetKind::task;
        r.task = &board_.tasks[*i];
        return r;
      }
    }
    if (empty_means_current || low == "it" || low == "that") {
      if (const TaskView* current = latest_in_progress(board_)) {
        r.kind = TargetKind::task;
        r.task = current;
        return r;
      }
    }
    say("Which task do you mean? Name it, like \"I finished the invoice\".");
    return r;
  }
  Resolved found = find_task(w, board_, prefer, include_dropped);
  if (found.kind == Resolved::Kind::one) {
    r.kind = TargetKind::task;
    r.task = &board_.tasks[found.index];
    return r;
  }
  if (found.kind == Resolved::Kind::ambiguous) {
    std::vector<std::string> ids, titles;
    for (std::size_t i : found.candidates) {
      if (ids.size() == 3) break;
      ids.push_back(board_.tasks[i].id);
      titles.push_back(board_.tasks[i].title);
    }
    ask(clause, "task", ids, titles);
    return r;
  }
  std::string shown = md_escape(cut_utf8(w, 80));
  std::string text = "I couldn't find a task like \"" + shown + "\" on your board.";
  // Offer to add it where adding makes sense ("start X" for an X not yet there).
  if (intent_ != Intent::done && intent_ != Intent::drop && intent_ != Intent::reopen) {
    text += " Say \"add " + shown + "\" if you'd like it added.";
  }
  say(text);
  return r;
}

const GoalView* Planner::goal_target(Span words_span, Span clause) {
  if (forced_goal_) {
    auto i = goal_index(board_, *forced_goal_);
    return i ? &board_.goals[*i] : nullptr;
  }
  std::string w = words(words_span);
  if (is_pronoun(token_words(words_span)) && context_.recent_goal_id) {
    if (auto i = goal_index(board_, *context_.recent_goal_id)) return &board_.goals[*i];
  }
  Resolved found = find_goal(w, board_);
  if (found.kind == Resolved::Kind::one) return &board_.goals[found.index];
  if (found.kind == Resolved::Kind::ambiguous) {
    std::vector<std::string> ids, titles;
    for (std::size_t i : found.candidates) {
      if (ids.size() == 3) break;
      ids.push_back(board_.goals[i].id);
      titles.push_back(board_.goals[i].title);
    }
    ask(clause, "goal", ids, titles);
    return nullptr;
  }
  say("I couldn't find a goal like \"" + md_escape(cut_utf8(w, 80)) + "\".");
  return nullptr;
}

void Planner::ask(Span clause, const std::string& kind, const std::vector<std::string>& ids,
                  const std::vector<std::string>& titles) {
  say("Did you mean " + list_titles(titles) + "?");
  if (!reply_.ask) reply_.ask = PendingChoice{cut_utf8(clause_text(clause), 500), kind, ids};
}

std::string Planner::created_sentence(const CreateTask& c) const {
  std::string text = "Added " + bold(c.title);
  if (c.goal_id) {
    if (auto g = goal_index(board_, *c.goal_id))
      text += " to the goal " + bold(board_.goals[*g].title);
  }
  text += due_text(c.due, now_.today, "due");
  if (c.priority == "high") text += " — marked high priority";
  if (c.priority == "low") text += " — low priority";
  return text + ".";
}

std::string Planner::goal_sentence(const CreateGoal& g) const {
  return "New goal: " + bold(g.title) + due_text(g.target, now_.today, "target") + ".";
}

bool Planner::handle(const Classified& c, Span clause, std::optional<Date> clause_date) {
  intent_ = c.intent;
  if (c.intent == Intent::hello || c.intent == Intent::thanks || c.intent == Intent::no_thanks)
    small_talk_.push_back(sentences_.size());
  auto slot = [&](const char* name) {
    return c.slots.contains(name) ? c.slots.at(name) : Span{clause.to, clause.to};
  };
  switch (c.intent) {
    case Intent::none:
      return false;
    case Intent::undo:
      undo();
      return true;
    case Intent::create_task: {
      Span x = slot("x");
      std::optional<Date> date = clause_date;
      if (c.slots.contains("rest")) {
        Span rest = c.slots.at("rest");
        if (auto d = find_date(t_, rest.from, rest.to, now_)) {
          date = d->date;
        } else {
          x = Span{std::min(x.from, rest.from), std::max(x.to, rest.to)};
        }
      }
      std::size_t before = reply_.actions.size();
      create_task(x, date);
      // "add a task for the get fit goal: …"
      if (c.slots.contains("g") && reply_.actions.size() > before) {
        if (const GoalView* g = goal_target(c.slots.at("g"), clause)) {
          made_task(made_.size() - 1)->goal_id = g->id;
          rerender(made_.size() - 1);
        }
      }
      return true;
    }
    case Intent::create_goal:
      create_goal(slot("x"), clause_date);
      return true;
    case Intent::to_goal:
      to_goal(c, clause);
      return true;
    case Intent::reschedule:
      reschedule(c, clause, clause_date);
      return true;
    case Intent::clear_due:
      clear_due(c, clause);
      return true;
    case Intent::rename:
      rename(c, clause);
      return true;
    case Intent::priority:
      set_priority(c, clause);
      return true;
    case Intent::link:
      link(c, clause);
      return true;
    case Intent::comment:
      comment(c, clause);
      return true;
    case Intent::start:
    case Intent::done:
    case Intent::block:
    case Intent::unblock:
    case Intent::drop:
    case Intent::reopen:
      if (clause_date && (c.intent == Intent::done || c.intent == Intent::start)) {
        // "by the end of the month, finish the report"
        Classified with_date = c;
        Span x = slot("x");
        Resolved found = find_task(words(x), board_, {"pending", "in_progress", "blocked"}, false);
        if (found.kind == Resolved::Kind::one) {
          const TaskView& task = board_.tasks[found.index];
          touch(task.id);
          reply_.actions.push_back(SetTaskDue{task.id, *clause_date});
          say(bold(task.title) + " is now due " + short_date(*clause_date, now_.today) + ".");
        } else {
          create_task(clause, clause_date);
        }
        return true;
      }
      if (auto parts = each_object(slot("x")); parts.size() > 1) {
        // "I finished the bank call and the invoice"
        for (Span part : parts) {
          Classified one = c;
          one.slots["x"] = part;
          set_status(c.intent, one, clause, clause_date);
        }
        return true;
      }
      set_status(c.intent, c, clause, clause_date);
      return true;
    default:
      answer(c.intent, c, clause);
      return true;
  }
}

// "the bank call and the invoice" as two tasks, when each part names one
// and the whole names none; otherwise one object.
std::vector<Span> Planner::each_object(Span s) const {
  std::vector<Span> parts;
  std::size_t from = s.from;
  for (std::size_t i = s.from; i < s.to; ++i) {
    if (t_[i].w == "and" || t_[i].w == "," || t_[i].w == "&") {
      if (i > from) parts.push_back(Span{from, i});
      from = i + 1;
    }
  }
  if (from < s.to) parts.push_back(Span{from, s.to});
  if (parts.size() < 2 || parts.size() > 5) return {};
  const std::vector<std::string> any = {"pending", "in_progress", "blocked", "done", "dropped"};
  Resolved whole = find_task(words(s), board_, any, true);
  if (whole.kind == Resolved::Kind::one &&
      title_score(words(s), board_.tasks[whole.index].title) > 0.9)
    return {};
  for (Span p : parts) {
    if (find_task(words(p), board_, any, true).kind == Resolved::Kind::none) return {};
  }
  return parts;
}

namespace {

bool question_word(std::string_view w) {
  return w == "what" || w == "how" || w == "why" || w == "when" || w == "who" || w == "where" ||
         w == "is" || w == "are" || w == "do" || w == "does" || w == "can" || w == "should" ||
         w == "which" || w == "did" || w == "was" || w == "will" || w == "would" || w == "could" ||
         w == "anything" || w == "something" || w == "nothing" || w == "everything" || w == "any" ||
         w == "am";
}

}  // namespace

bool Planner::dispatch(Intent& previous, Span raw) {
  Span clause = strip_fillers(t_, raw);
  if (clause.empty()) return false;
  Classified c = classify(t_, clause.from, clause.to);
  std::optional<Date> clause_date;
  if (c.intent == Intent::none) {
    // A date on its own ("by the end of the month, …") goes to the request next to it.
    if (auto d = find_date(t_, clause.from, clause.to, now_)) {
      if (d->first == clause.from && d->last == clause.to) {
        carried_date_ = d->date;
        return true;
      }
      if (d->first == clause.from) {
        Span rest = strip_fillers(t_, Span{d->last, clause.to});
        Classified after = classify(t_, rest.from, rest.to);
        if (after.intent != Intent::none) {
          return handle(after, rest, d->date);
        }
        // "tomorrow call the dentist"
        if (!question_word(t_[rest.from].w)) {
          create_task(rest, d->date);
          return true;
        }
      }
    }
  }
  if (carried_date_ &&
      (c.intent == Intent::create_task || c.intent == Intent::create_goal ||
       c.intent == Intent::done || c.intent == Intent::start || c.intent == Intent::reschedule)) {
    clause_date = carried_date_;
    carried_date_.reset();
  }
  if (c.intent == Intent::none) {
    // "add milk and also eggs": the bare words take the intent before them.
    switch (previous) {
      case Intent::create_task:
      case Intent::done:
      case Intent::start:
      case Intent::drop:
      case Intent::block:
      case Intent::unblock:
      case Intent::reopen: {
        Classified same;
        same.intent = previous;
        same.slots["x"] = clause;
        return handle(same, clause, std::nullopt);
      }
      default:
        break;
    }
    // A plain request with a date in it is a task: "call the dentist on friday".
    if (auto d = find_date(t_, clause.from, clause.to, now_);
        d && !question_word(t_[clause.from].w) && clause.to - clause.from > d->last - d->first) {
      create_task(clause, std::nullopt);
      return true;
    }
    return false;
  }
  if (!handle(c, clause, clause_date)) return false;
  previous = c.intent;
  return true;
}

void Planner::run_clauses(const std::vector<Span>& clauses) {
  Intent previous = Intent::none;
  for (Span s : clauses) {
    if (!dispatch(previous, s)) previous = Intent::none;
  }
  // A date said on its own after the request ("add the report. by friday").
  if (carried_date_) {
    for (std::size_t m = made_.size(); m > 0; --m) {
      CreateTask* task = made_task(m - 1);
      if (task == nullptr || task->due) continue;
      task->due = carried_date_;
      rerender(m - 1);
      break;
    }
  }
}

void Planner::run_forced(Span clause, std::optional<std::string> task_id,
                         std::optional<std::string> goal_id) {
  forced_task_ = std::move(task_id);
  forced_goal_ = std::move(goal_id);
  Span s = strip_fillers(t_, clause);
  Classified c = classify(t_, s.from, s.to);
  if (!handle(c, s, std::nullopt)) {
    say("I've lost track of what that was about — could you say it again?");
  }
  forced_task_.reset();
  forced_goal_.reset();
}

Reply Planner::finish() {
  if (last_done_sentence_) {
    if (const TaskView* next = next_up(board_, touched_)) {
      sentences_[*last_done_sentence_] += " Next up: " + bold(next->title) + ".";
    }
  }
  if (sentences_.empty()) {
    reply_.text = std::string("I'm not sure what to change in your plan. ") + kExamples + ".";
    return std::move(reply_);
  }
  if (small_talk_.size() < sentences_.size()) {
    for (auto it = small_talk_.rbegin(); it != small_talk_.rend(); ++it) {
      if (*it < sentences_.size()) sentences_.erase(sentences_.begin() + static_cast<long>(*it));
    }
  }
  std::string text;
  bool multiline = false;
  for (const auto& s : sentences_) {
    bool lines = s.find('\n') != std::string::npos;
    if (!text.empty()) text += (lines || multiline) ? "\n\n" : " ";
    text += s;
    multiline = lines;
  }
  reply_.text = text;
  return std::move(reply_);
}

}  // namespace perlune::coach::rules
