// The rule engine as one pipeline: normalise → split into clauses → classify
// each → extract its details → resolve what it refers to → plan the actions
// → say back every change. Each stage lives in a file of its own.
#include "server/coach/coach.hpp"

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

namespace perlune::coach {
namespace {

// Requests are a few sentences; anything longer is not read for changes.
constexpr std::size_t kMaxMessage = 1000;
constexpr std::size_t kListLimit = 8;
constexpr std::size_t kMaxComment = 1000;

const char* const kExamples =
    "You can say things like \"remind me to send the invoice by Friday\", \"new goal: ship the "
    "beta by March\", \"I finished the invoice\" or \"what's next?\"";

bool is_open(const TaskView& t) {
  return t.status == "pending" || t.status == "in_progress" || t.status == "blocked";
}

int priority_rank(const std::string& p) { return p == "high" ? 0 : p == "medium" ? 1 : 2; }

std::string due_text(const std::optional<Date>& d, Date today, std::string_view word) {
  if (!d) return "";
  return ", " + std::string(word) + " " + short_date(*d, today);
}

const TaskView* latest_in_progress(const Board& board) {
  const TaskView* best = nullptr;
  for (const auto& t : board.tasks) {
    if (t.status == "in_progress" && (best == nullptr || t.updated_at > best->updated_at)) {
      best = &t;
    }
  }
  return best;
}

const TaskView* next_up(const Board& board, const std::vector<std::string>& except) {
  const TaskView* best = nullptr;
  for (const auto& t : board.tasks) {
    if (t.status != "pending" || std::find(except.begin(), except.end(), t.id) != except.end())
      continue;
    if (best == nullptr) {
      best = &t;
      continue;
    }
    int pr = priority_rank(t.priority), bpr = priority_rank(best->priority);
    if (pr != bpr) {
      if (pr < bpr) best = &t;
      continue;
    }
    if (t.due &&
        (!best->due || std::chrono::sys_days{*t.due} < std::chrono::sys_days{*best->due})) {
      best = &t;
    }
  }
  return best;
}

std::string task_line(const TaskView& t, Date today) {
  std::string line = "- " + bold(t.title) + " — " + status_label(t.status);
  if (t.due) line += ", due " + short_date(*t.due, today);
  return line;
}

std::string list_titles(const std::vector<std::string>& titles) {
  std::string out;
  std::size_t n = std::min<std::size_t>(titles.size(), 3);
  for (std::size_t i = 0; i < n; ++i) {
    if (i > 0) out += (i + 1 == n) ? " or " : ", ";
    out += bold(titles[i]);
  }
  return out;
}

std::vector<const TaskView*> open_tasks_sorted(const Board& board) {
  std::vector<const TaskView*> open;
  for (const char* status : {"in_progress", "pending", "blocked"}) {
    std::vector<const TaskView*> group;
    for (const auto& t : board.tasks) {
      if (t.status == status) group.push_back(&t);
    }
    std::stable_sort(group.begin(), group.end(), [](const TaskView* a, const TaskView* b) {
      return priority_rank(a->priority) < priority_rank(b->priority);
    });
    open.insert(open.end(), group.begin(), group.end());
  }
  return open;
}

std::string task_list(const std::string& heading, const std::vector<const TaskView*>& tasks,
                      Date today) {
  std::string text = heading + "\n";
  for (std::size_t i = 0; i < tasks.size() && i < kListLimit; ++i) {
    text += "\n" + task_line(*tasks[i], today);
  }
  if (tasks.size() > kListLimit) {
    text += "\n\n…and " + std::to_string(tasks.size() - kListLimit) + " more on the board.";
  }
  return text;
}

std::string count_tasks(std::size_t n, std::string_view what) {
  return n == 1 ? "one " + std::string(what) + " task"
                : std::to_string(n) + " " + std::string(what) + " tasks";
}

// ---- one message -------------------------------------------------------------

struct Made {
  std::size_t action;
  std::size_t sentence;
};

class Planner {
 public:
  Planner(const std::string& text, const Tokens& tokens, const Board& board, const Context& context,
          const Now& now)
      : text_(text), t_(tokens), board_(board), context_(context), now_(now) {}

  void run_clauses(const std::vector<Span>& clauses);
  void run_forced(Span clause, std::optional<std::string> task_id,
                  std::optional<std::string> goal_id);
  Reply finish();

 private:
  enum class TargetKind { task, new_task, missing };
  struct Target {
    TargetKind kind = TargetKind::missing;
    const TaskView* task = nullptr;
    std::size_t made = 0;  // index into made_ for a new task
  };

  // Stages for one clause.
  // Handles one clause; false when it was not understood. previous is the
  // intent bare words after it take ("add milk and also eggs").
  bool dispatch(Intent& previous, Span clause);
  bool handle(const Classified& c, Span clause, std::optional<Date> clause_date);

  Target target(Span words, Span clause, const std::vector<std::string>& prefer,
                bool include_dropped, bool empty_means_current);
  const GoalView* goal_target(Span words, Span clause);
  void ask(Span clause, const std::string& kind, const std::vector<std::string>& ids,
           const std::vector<std::string>& titles);
  void say(std::string sentence) { sentences_.push_back(std::move(sentence)); }
  void touch(const std::string& id) { touched_.push_back(id); }
  std::string words(Span s) const { return phrase(text_, t_, s); }
  std::vector<Span> each_object(Span s) const;
  // The words as the engine reads them ("it's" → "it is"), without edge punctuation.
  std::string token_words(Span s) const {
    std::string out;
    for (std::size_t i = s.from; i < s.to; ++i) {
      if (is_punct(t_[i])) continue;
      if (!out.empty()) out += ' ';
      out += t_[i].w;
    }
    return out;
  }
  std::string clause_text(Span s) const {
    if (s.empty()) return "";
    return text_.substr(t_[s.from].begin, t_[s.to - 1].end - t_[s.from].begin);
  }

  // Intents.
  void create_task(Span title_span, std::optional<Date> date);
  void create_goal(Span title_span, std::optional<Date> date);
  void set_status(Intent intent, const Classified& c, Span clause, std::optional<Date> date);
  void reschedule(const Classified& c, Span clause, std::optional<Date> date);
  void clear_due(const Classified& c, Span clause);
  void rename(const Classified& c, Span clause);
  void set_priority(const Classified& c, Span clause);
  void link(const Classified& c, Span clause);
  void comment(const Classified& c, Span clause);
  void to_goal(const Classified& c, Span clause);
  void undo();
  void answer(Intent intent, const Classified& c, Span clause);

  std::string created_sentence(const CreateTask& c) const;
  std::string goal_sentence(const CreateGoal& g) const;
  CreateTask* made_task(std::size_t made) {
    return std::get_if<CreateTask>(&reply_.actions[made_[made].action]);
  }
  void rerender(std::size_t made) {
    if (auto* c = made_task(made)) sentences_[made_[made].sentence] = created_sentence(*c);
  }

  const std::string& text_;
  const Tokens& t_;
  const Board& board_;
  const Context& context_;
  const Now& now_;
  Reply reply_;
  std::vector<std::string> sentences_;
  std::vector<Made> made_;
  std::vector<std::string> touched_;
  std::optional<std::string> forced_task_, forced_goal_;
  std::optional<Date> carried_date_;
  std::optional<std::size_t> last_done_sentence_;
  std::vector<std::size_t> small_talk_;  // sentences that go when real changes are said
  Intent intent_ = Intent::none;         // of the clause being handled
};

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

void Planner::create_task(Span title_span, std::optional<Date> date) {
  TitleParts p = title_parts(text_, t_, title_span, now_, &board_);
  if (!p.date) p.date = date ? date : carried_date_;
  if (p.date && !date && carried_date_ && *p.date == *carried_date_) carried_date_.reset();
  if (content_words(p.title).empty()) {
    say("What should the task be? Try \"remind me to send the invoice by Friday\".");
    return;
  }
  std::string key = lower(p.title);
  for (const auto& t : board_.tasks) {
    if (is_open(t) && lower(t.title) == key) {
      say("You already have " + bold(t.title) + " on your board (" + status_label(t.status) + ").");
      touch(t.id);
      return;
    }
  }
  for (const auto& m : made_) {
    auto* c = std::get_if<CreateTask>(&reply_.actions[m.action]);
    if (c && lower(c->title) == key) return;  // said twice in one breath
  }
  CreateTask c{p.title, p.priority.value_or("medium"), p.date, p.goal_id};
  reply_.actions.push_back(c);
  say(created_sentence(c));
  made_.push_back(Made{reply_.actions.size() - 1, sentences_.size() - 1});
}

void Planner::create_goal(Span title_span, std::optional<Date> date) {
  TitleParts p = title_parts(text_, t_, title_span, now_, nullptr);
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
  CreateGoal g{p.title, p.date};
  reply_.actions.push_back(g);
  say(goal_sentence(g));
  made_.push_back(Made{reply_.actions.size() - 1, sentences_.size() - 1});
}

struct StatusChange {
  const char* status;
  std::vector<std::string> from;
};

StatusChange status_change(Intent intent) {
  switch (intent) {
    case Intent::done:
      return {"done", {"pending", "in_progress", "blocked"}};
    case Intent::start:
      return {"in_progress", {"pending", "blocked"}};
    case Intent::block:
      return {"blocked", {"pending", "in_progress"}};
    case Intent::unblock:
      return {"pending", {"blocked"}};
    case Intent::drop:
      return {"dropped", {"pending", "in_progress", "blocked"}};
    case Intent::reopen:
      return {"pending", {"done", "dropped"}};
    default:
      return {"", {}};
  }
}

void Planner::set_status(Intent intent, const Classified& c, Span clause,
                         std::optional<Date> date) {
  Span words_span = c.slots.contains("x") ? c.slots.at("x") : Span{clause.to, clause.to};
  std::string reason;
  if (intent == Intent::block) {
    if (c.slots.contains("y") && !c.slots.at("y").empty()) {
      Span y = c.slots.at("y");
      while (y.from < y.to &&
             (t_[y.from].w == "because" || t_[y.from].w == "since" || t_[y.from].w == "by" ||
              t_[y.from].w == "as" || t_[y.from].w == "," || t_[y.from].w == "-" ||
              t_[y.from].w == "cause"))
        ++y.from;
      reason = capitalise(cut_utf8(words(y), kMaxComment));
      // "the report is waiting on legal": the reason keeps its "waiting on".
      if (y.from >= 2 && (t_[y.from - 1].w == "on" || t_[y.from - 1].w == "for") &&
          t_[y.from - 2].w == "waiting") {
        reason = "Waiting " + t_[y.from - 1].w + " " + words(y);
      }
    } else {
      auto [task_span, why] = split_reason(text_, t_, words_span);
      words_span = task_span;
      reason = why;
    }
  }
  // "finish the report by friday" sets when, on the task if it exists.
  if ((intent == Intent::done || intent == Intent::start) && !date) {
    if (auto d = find_date(t_, words_span.from, words_span.to, now_)) {
      Span before{words_span.from, d->first};
      Resolved found =
          find_task(words(before), board_, {"pending", "in_progress", "blocked"}, false);
      if (found.kind == Resolved::Kind::one) {
        const TaskView& task = board_.tasks[found.index];
        reply_.actions.push_back(SetTaskDue{task.id, d->date});
        say(bold(task.title) + " is now due " + short_date(d->date, now_.today) + ".");
        touch(task.id);
      } else {
        create_task(clause, std::nullopt);
      }
      return;
    }
  }
  StatusChange change = status_change(intent);
  std::vector<std::string> prefer = change.from;
  bool include_dropped = intent == Intent::reopen || intent == Intent::drop;
  bool current = (intent == Intent::done || intent == Intent::block) && words_span.empty();
  Target target_ = target(words_span, clause, prefer, include_dropped, current);
  if (target_.kind == TargetKind::missing) return;
  if (target_.kind == TargetKind::new_task) {
    say("I've only just added " + bold(made_task(target_.made)->title) +
        " — tell me again once it's on the board.");
    return;
  }
  const TaskView& task = *target_.task;
  touch(task.id);
  if (task.status == change.status) {
    if (intent == Intent::block && !reason.empty()) {
      reply_.actions.push_back(AddComment{task.id, reason});
      say("Noted on " + bold(task.title) + ": " + md_escape(reason) + ".");
      return;
    }
    if (intent == Intent::unblock || intent == Intent::reopen) {
      say(bold(task.title) + " is " + (task.status == "pending" ? "already open (To-Do)" : "open") +
          ".");
      return;
    }
    static const std::array<const char*, 3> already = {"already done", "already in progress",
                                                       "already blocked"};
    const char* words_already = intent == Intent::done    ? already[0]
                                : intent == Intent::start ? already[1]
                                : intent == Intent::block ? already[2]
                                                          : "already dropped";
    say(bold(task.title) + " is " + words_already + ".");
    return;
  }
  if (std::find(change.from.begin(), change.from.end(), task.status) == change.from.end()) {
    if (intent == Intent::unblock) {
      say(bold(task.title) + " isn't blocked (" + status_label(task.status) + ").");
    } else {
      say(bold(task.title) + " is " + status_label(task.status) + " — I left it as it is.");
    }
    return;
  }
  reply_.actions.push_back(SetTaskStatus{task.id, change.status});
  switch (intent) {
    case Intent::done:
      say("Nice work — marked " + bold(task.title) + " as done.");
      last_done_sentence_ = sentences_.size() - 1;
      break;
    case Intent::start:
      say("Moved " + bold(task.title) + " to In Progress. Go for it!");
      break;
    case Intent::block:
      if (!reason.empty()) {
        reply_.actions.push_back(AddComment{task.id, reason});
        say("Marked " + bold(task.title) + " as blocked and noted why: " + md_escape(reason) + ".");
      } else {
        say("Marked " + bold(task.title) + " as blocked.");
      }
      break;
    case Intent::unblock:
      say("Unblocked " + bold(task.title) + " — it's back in To-Do.");
      break;
    case Intent::drop:
      say("Dropped " + bold(task.title) + ".");
      break;
    case Intent::reopen:
      say("Reopened " + bold(task.title) + " — it's back in To-Do.");
      break;
    default:
      break;
  }
}

void Planner::reschedule(const Classified& c, Span clause, std::optional<Date> date) {
  Span task_span{clause.to, clause.to};
  std::optional<Date> when = date;
  if (c.slots.contains("x")) task_span = c.slots.at("x");
  if (c.slots.contains("rest")) {
    Span rest = c.slots.at("rest");
    if (auto d = find_date(t_, rest.from, rest.to, now_)) {
      when = d->date;
      if (!c.slots.contains("x")) {
        task_span = Span{rest.from, d->first};
        // "push the report back to", "move it out until"
        while (task_span.to > task_span.from) {
          const std::string& w = t_[task_span.to - 1].w;
          if (w == "to" || w == "until" || w == "till" || w == "for" || w == "back" || w == "out" ||
              w == "off" || w == "forward" || w == "up" || w == "on" || w == ",")
            --task_span.to;
          else
            break;
        }
        if (task_span.from < task_span.to &&
            (t_[task_span.from].w == "back" || t_[task_span.from].w == "off"))
          ++task_span.from;
      }
    } else if (!c.slots.contains("x")) {
      task_span = rest;
    }
  }
  Target tg = target(task_span, clause, {"pending", "in_progress", "blocked"}, false, false);
  if (tg.kind == TargetKind::missing) return;
  if (!when) {
    std::string title = tg.kind == TargetKind::task ? tg.task->title : made_task(tg.made)->title;
    say("When should " + bold(title) + " be due? Try \"push " + md_escape(lower(title)) +
        " to Friday\".");
    return;
  }
  if (tg.kind == TargetKind::new_task) {
    made_task(tg.made)->due = when;
    rerender(tg.made);
    return;
  }
  const TaskView& task = *tg.task;
  touch(task.id);
  if (task.due && *task.due == *when) {
    say(bold(task.title) + " is already due " + short_date(*when, now_.today) + ".");
    return;
  }
  reply_.actions.push_back(SetTaskDue{task.id, when});
  say("Moved " + bold(task.title) + " to " + short_date(*when, now_.today) + ".");
}

void Planner::clear_due(const Classified& c, Span clause) {
  Target tg = target(c.slots.at("x"), clause, {"pending", "in_progress", "blocked"}, false, false);
  if (tg.kind == TargetKind::missing) return;
  if (tg.kind == TargetKind::new_task) {
    made_task(tg.made)->due.reset();
    rerender(tg.made);
    return;
  }
  touch(tg.task->id);
  if (!tg.task->due) {
    say(bold(tg.task->title) + " has no due date.");
    return;
  }
  reply_.actions.push_back(SetTaskDue{tg.task->id, std::nullopt});
  say("Cleared the due date of " + bold(tg.task->title) + ".");
}

void Planner::rename(const Classified& c, Span clause) {
  Span x = c.slots.at("x");
  std::string title = capitalise(cut_utf8(trim_punct(words(c.slots.at("y"))), kMaxTitle));
  if (content_words(title).empty()) {
    say("What should the new name be? Try \"rename the invoice to send the final invoice\".");
    return;
  }
  // "rename the beta goal to …", "rename goal beta to …"
  bool goal = (x.to > x.from && t_[x.to - 1].w == "goal") ||
              (x.to > x.from + 1 &&
               (t_[x.from].w == "goal" || (t_[x.from].w == "the" && t_[x.from + 1].w == "goal")));
  if (goal) {
    Span name = x;
    if (t_[name.to - 1].w == "goal")
      --name.to;
    else
      name.from += t_[name.from].w == "the" ? 2 : 1;
    const GoalView* g = goal_target(name, clause);
    if (g == nullptr) return;
    reply_.actions.push_back(RenameGoal{g->id, title});
    say("Renamed the goal " + bold(g->title) + " to " + bold(title) + ".");
    return;
  }
  Target tg = target(x, clause, {"pending", "in_progress", "blocked"}, false, false);
  if (tg.kind == TargetKind::missing) return;
  if (tg.kind == TargetKind::new_task) {
    made_task(tg.made)->title = title;
    rerender(tg.made);
    return;
  }
  touch(tg.task->id);
  if (tg.task->title == title) {
    say(bold(title) + " already has that name.");
    return;
  }
  reply_.actions.push_back(RenameTask{tg.task->id, title});
  say("Renamed " + bold(tg.task->title) + " to " + bold(title) + ".");
}

void Planner::set_priority(const Classified& c, Span clause) {
  std::optional<std::string> level;
  if (!c.value.empty()) level = c.value;
  if (c.slots.contains("p")) level = priority_from(t_, c.slots.at("p"));
  if (!level) {
    say("Should that be high, medium or low priority?");
    return;
  }
  Target tg = target(c.slots.at("x"), clause, {"pending", "in_progress", "blocked"}, false, false);
  if (tg.kind == TargetKind::missing) return;
  if (tg.kind == TargetKind::new_task) {
    made_task(tg.made)->priority = *level;
    rerender(tg.made);
    return;
  }
  touch(tg.task->id);
  if (tg.task->priority == *level) {
    say(bold(tg.task->title) + " is already " + *level + " priority.");
    return;
  }
  reply_.actions.push_back(SetTaskPriority{tg.task->id, *level});
  say("Set " + bold(tg.task->title) + " to " + *level + " priority.");
}

void Planner::link(const Classified& c, Span clause) {
  // "add buy shoes under the get fit goal" names a new task, not one on the board.
  const std::string& verb = t_[clause.from].w;
  if ((verb == "add" || verb == "put") && !is_pronoun(token_words(c.slots.at("x"))) &&
      find_task(words(c.slots.at("x")), board_, {}, false).kind == Resolved::Kind::none) {
    create_task(Span{clause.from + 1, clause.to}, std::nullopt);
    return;
  }
  const GoalView* g = goal_target(c.slots.at("g"), clause);
  if (g == nullptr) return;
  Target tg = target(c.slots.at("x"), clause, {"pending", "in_progress", "blocked"}, false, false);
  if (tg.kind == TargetKind::missing) return;
  if (tg.kind == TargetKind::new_task) {
    made_task(tg.made)->goal_id = g->id;
    rerender(tg.made);
    return;
  }
  touch(tg.task->id);
  if (tg.task->goal_id == g->id) {
    say(bold(tg.task->title) + " is already part of " + bold(g->title) + ".");
    return;
  }
  reply_.actions.push_back(LinkTaskToGoal{tg.task->id, g->id});
  say("Linked " + bold(tg.task->title) + " to the goal " + bold(g->title) + ".");
}

void Planner::comment(const Classified& c, Span clause) {
  std::string body = cut_utf8(trim_punct(words(c.slots.at("y"))), kMaxComment);
  if (body.empty()) {
    say("What should the note say?");
    return;
  }
  Target tg = target(c.slots.at("x"), clause, {"pending", "in_progress", "blocked"}, true, false);
  if (tg.kind == TargetKind::missing) return;
  if (tg.kind == TargetKind::new_task) {
    say("I've only just added " + bold(made_task(tg.made)->title) +
        " — add the note once it's on the board.");
    return;
  }
  touch(tg.task->id);
  body = capitalise(body);
  reply_.actions.push_back(AddComment{tg.task->id, body});
  say("Added a note to " + bold(tg.task->title) + ": " + md_escape(body) + ".");
}

void Planner::to_goal(const Classified& c, Span clause) {
  Span x = c.slots.contains("x") ? c.slots.at("x") : Span{clause.to, clause.to};
  Target tg = target(x, clause, {"pending", "in_progress", "blocked"}, false, false);
  if (tg.kind == TargetKind::missing) return;
  if (tg.kind == TargetKind::new_task) {
    Made m = made_[tg.made];
    CreateTask task = *made_task(tg.made);
    CreateGoal goal{task.title, task.due};
    reply_.actions[m.action] = goal;
    sentences_[m.sentence] = goal_sentence(goal);
    return;
  }
  touch(tg.task->id);
  for (const auto& g : board_.goals) {
    if (g.status != "completed" && lower(g.title) == lower(tg.task->title)) {
      say("You already have the goal " + bold(g.title) + ".");
      return;
    }
  }
  reply_.actions.push_back(TaskToGoal{tg.task->id});
  say("Made " + bold(tg.task->title) + " a goal" + due_text(tg.task->due, now_.today, "target") +
      ".");
}

void Planner::undo() {
  for (const auto& a : reply_.actions) {
    if (std::holds_alternative<Undo>(a)) return;  // "oops, undo that" is one undo
  }
  if (context_.undo_summary.empty()) {
    say("There's nothing to undo.");
    return;
  }
  reply_.actions.push_back(Undo{});
  std::string lines;
  for (const auto& line : context_.undo_summary) {
    if (!lines.empty()) lines += "; ";
    lines += line;
  }
  say("Undone — " + lines + ".");
}

void Planner::answer(Intent intent, const Classified& c, Span clause) {
  const Date today = now_.today;
  switch (intent) {
    case Intent::hello:
      say(std::string("Hi! What's on your mind? ") + kExamples + ".");
      return;
    case Intent::thanks:
      say("You're welcome — I'm here when you need me.");
      return;
    case Intent::help:
      say(std::string("I keep your plan. ") + kExamples + ".");
      return;
    case Intent::no_thanks:
      say("OK — I'm here when you need me.");
      return;
    case Intent::whats_next: {
      const TaskView* current = latest_in_progress(board_);
      const TaskView* next = next_up(board_, {});
      if (current != nullptr) {
        std::string text = "You're on " + bold(current->title) +
                           due_text(current->due, today, "due") + ". Keep going!";
        if (next != nullptr) text += " After that: " + bold(next->title) + ".";
        say(text);
        return;
      }
      if (next != nullptr) {
        say("Next up: " + bold(next->title) + due_text(next->due, today, "due") + ". Say \"start " +
            md_escape(lower(next->title)) + "\" when you begin.");
        return;
      }
      for (const auto& t : board_.tasks) {
        if (t.status == "blocked") {
          say("Only blocked tasks are left, like " + bold(t.title) + ". What would unblock it?");
          return;
        }
      }
      say("Your board is clear. What would you like to work on? Say \"remind me to …\" to add a "
          "task.");
      return;
    }
    case Intent::plate: {
      auto open = open_tasks_sorted(board_);
      if (open.empty()) {
        say("Nothing on your plate right now. Say \"remind me to …\" to add a task.");
        return;
      }
      say(task_list(open.size() == 1 ? "You have one open task:"
                                     : "You have " + std::to_string(open.size()) + " open tasks:",
                    open, today));
      return;
    }
    case Intent::due_today:
    case Intent::overdue:
    case Intent::this_week: {
      using std::chrono::sys_days;
      int wd = static_cast<int>(std::chrono::weekday{sys_days{today}}.c_encoding());
      sys_days week_end = sys_days{today} + std::chrono::days{(7 - wd) % 7};
      std::vector<const TaskView*> due, late;
      for (const TaskView* t : open_tasks_sorted(board_)) {
        if (!t->due) continue;
        sys_days d{*t->due};
        if (d < sys_days{today})
          late.push_back(t);
        else if (intent == Intent::due_today ? d == sys_days{today} : d <= week_end)
          due.push_back(t);
      }
      auto by_date = [](const TaskView* a, const TaskView* b) {
        return sys_days{*a->due} < sys_days{*b->due};
      };
      std::stable_sort(due.begin(), due.end(), by_date);
      std::stable_sort(late.begin(), late.end(), by_date);
      if (intent == Intent::overdue) {
        say(late.empty()
                ? "Nothing is overdue — nice."
                : task_list("You have " + count_tasks(late.size(), "overdue") + ":", late, today));
        return;
      }
      std::string when = intent == Intent::due_today ? "today" : "this week";
      std::string text =
          due.empty() ? "Nothing is due " + when + "." : task_list("Due " + when + ":", due, today);
      if (!late.empty()) {
        text += (due.empty() ? " " : "\n\n") + std::string("Also ") +
                count_tasks(late.size(), "overdue") + " — say \"what's overdue?\" to see " +
                (late.size() == 1 ? "it." : "them.");
      }
      say(text);
      return;
    }
    case Intent::goals_list: {
      if (board_.goals.empty()) {
        say("You have no goals yet. Say \"new goal: …\" to set one.");
        return;
      }
      std::string text = "Your goals:\n";
      for (const auto& g : board_.goals) {
        std::size_t open = 0;
        for (const auto& t : board_.tasks) {
          if (t.goal_id == g.id && is_open(t)) ++open;
        }
        text += "\n- " + bold(g.title) + " — " +
                (open == 0 ? std::string("no open tasks") : count_tasks(open, "open")) +
                due_text(g.target, today, "target");
      }
      say(text);
      return;
    }
    case Intent::goal_tasks: {
      const GoalView* g = goal_target(c.slots.at("g"), clause);
      if (g == nullptr) return;
      std::vector<const TaskView*> tasks;
      for (const TaskView* t : open_tasks_sorted(board_)) {
        if (t->goal_id == g->id) tasks.push_back(t);
      }
      say(tasks.empty()
              ? bold(g->title) + " has no open tasks. Say \"add … for the " +
                    md_escape(lower(g->title)) + " goal\" to give it one."
              : task_list(bold(g->title) + " — " + count_tasks(tasks.size(), "open") + ":", tasks,
                          today));
      return;
    }
    default:
      return;
  }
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

bool question_word(std::string_view w) {
  return w == "what" || w == "how" || w == "why" || w == "when" || w == "who" || w == "where" ||
         w == "is" || w == "are" || w == "do" || w == "does" || w == "can" || w == "should" ||
         w == "which" || w == "did" || w == "was" || w == "will" || w == "would" || w == "could" ||
         w == "anything" || w == "something" || w == "nothing" || w == "everything" || w == "any" ||
         w == "am";
}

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

}  // namespace

Reply understand(std::string_view message, const Board& board, const Context& context,
                 const Now& now) {
  std::string cleaned = valid_utf8(message.substr(0, std::min(message.size(), kMaxMessage * 4)));
  std::string text = normalise_text(cleaned);
  if (trim_punct(text).empty()) {
    return {{}, std::string("I didn't catch anything there. ") + kExamples + "."};
  }
  if (text.size() > kMaxMessage) {
    return {{}, "That's a lot to take in at once — could you tell me one thing at a time?"};
  }
  Tokens tokens = tokenise(text);

  // An answer to "Did you mean A or B?"
  if (context.pending && !context.pending->candidate_ids.empty()) {
    const PendingChoice& pending = *context.pending;
    std::vector<std::string> ids, titles;
    for (const auto& id : pending.candidate_ids) {
      if (pending.kind == "goal") {
        if (auto i = goal_index(board, id)) {
          ids.push_back(id);
          titles.push_back(board.goals[*i].title);
        }
      } else if (auto i = task_index(board, id)) {
        ids.push_back(id);
        titles.push_back(board.tasks[*i].title);
      }
    }
    Span whole = strip_fillers(tokens, Span{0, tokens.size()});
    Classified own = classify(tokens, whole.from, whole.to);
    std::string low = lower(trim_punct(text));
    if (low == "neither" || low == "none" || low == "neither of them" || low == "none of them" ||
        low == "no" || low == "nope" || low == "cancel") {
      return {{}, "OK — I left everything as it is."};
    }
    if (own.intent == Intent::none && !ids.empty()) {
      auto picks = pick_choice(text, titles);
      if (!picks.empty()) {
        std::string clause_text = normalise_text(pending.clause);
        Tokens clause_tokens = tokenise(clause_text);
        Planner planner(clause_text, clause_tokens, board, context, now);
        for (std::size_t p : picks) {
          if (pending.kind == "goal") {
            planner.run_forced(Span{0, clause_tokens.size()}, std::nullopt, ids[p]);
          } else {
            planner.run_forced(Span{0, clause_tokens.size()}, ids[p], std::nullopt);
          }
        }
        return planner.finish();
      }
    }
  }

  Planner planner(text, tokens, board, context, now);
  planner.run_clauses(split_clauses(tokens));
  return planner.finish();
}

Result<Reply> RuleCoach::respond(std::string_view message, const Board& board,
                                 const Context& context, const Now& now) {
  return understand(message, board, context, now);
}

std::string plain_text(std::string_view markdown) {
  std::string out;
  for (std::size_t i = 0; i < markdown.size(); ++i) {
    char c = markdown[i];
    if (c == '\\' && i + 1 < markdown.size()) {
      out.push_back(markdown[++i]);
      continue;
    }
    if (c == '*' || c == '`' || c == '#' || c == '>' || c == '~') continue;
    if (c == '_' && (i == 0 || i + 1 == markdown.size() ||
                     !std::isalnum(static_cast<unsigned char>(markdown[i - 1])) ||
                     !std::isalnum(static_cast<unsigned char>(markdown[i + 1])))) {
      continue;
    }
    if (c == '[') continue;
    if (c == ']' && i + 1 < markdown.size() && markdown[i + 1] == '(') {
      std::size_t close = markdown.find(')', i);
      if (close != std::string_view::npos) i = close;
      continue;
    }
    if (c == '-' && (i == 0 || markdown[i - 1] == '\n') && i + 1 < markdown.size() &&
        markdown[i + 1] == ' ') {
      ++i;
      continue;
    }
    out.push_back(c);
  }
  return collapse_spaces(out);
}

}  // namespace perlune::coach
