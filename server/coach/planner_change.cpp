// Changes to tasks and goals already on the board, and undo.
#include "server/coach/planner.hpp"

#include <algorithm>
#include <array>
#include <cctype>

#include "server/coach/clauses.hpp"
#include "server/coach/intents.hpp"
#include "server/coach/matching.hpp"
#include "server/coach/numbers.hpp"
#include "server/coach/references.hpp"
#include "server/coach/slots.hpp"
#include "server/coach/text.hpp"
#include "server/coach/tokens.hpp"
#include "server/coach/verbs.hpp"

namespace perlune::coach::rules {

namespace {

// Turns clauses about existing tasks and goals into actions in reply_ and the sentences that
// report them. Most methods take their words from the classified slots, resolve them with target()
// or goal_target(), and stop if nothing was found. A board task is touched and gets a change
// action, unless it already has the wanted value, which is only said. A task created earlier in
// the same message has no board id yet, so its queued CreateTask is edited and its sentence
// rendered again. The board itself is never written, so titles read from it stay the old ones.
struct StatusChange {
  const char* status;
  std::vector<std::string> from;
};

// Gives the status an intent leads to and the statuses it may start from. The second list also
// serves set_status() as its preference when looking up the task. Other intents get an empty
// status and an empty list.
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

}  // namespace

// Resolves the task, then checks in order: same status already, status not allowed as a start, and
// finally the change itself. A date passed in by the caller skips the search for one among the
// task's words.
void Planner::set_status(Intent intent, const Classified& c, Span clause,
                         std::optional<When> date) {
  // An empty span at the clause's end stands for "no task named", which the test for the current
  // task relies on below.
  Span words_span = c.slots.contains("x") ? c.slots.at("x") : Span{clause.to, clause.to};
  std::string reason;
  if (intent == Intent::block) {
    if (c.slots.contains("y") && !c.slots.at("y").empty()) {
      // Joining words at the front are peeled off one by one, so "because legal is slow" is noted
      // as "Legal is slow".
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
      // Without a separate reason, the task's own words may hold one. The shortened span must
      // replace words_span, or the reason would be looked up as part of the title.
      auto [task_span, why] = split_reason(text_, t_, words_span);
      words_span = task_span;
      reason = why;
    }
  }
  // "finish the report by friday" sets when, on the task if it exists.
  if ((intent == Intent::done || intent == Intent::start) && !date) {
    // A date among the words makes this a plan and not a report of progress. With "the report by
    // friday", "the report" is looked up, and a single match gets the due date while its status
    // stays as it is.
    if (auto d = find_when(t_, words_span.from, words_span.to, now_)) {
      Span before{words_span.from, d->first};
      Resolved found =
          find_task(words(before), board_, {"pending", "in_progress", "blocked"}, false);
      if (found.kind == Resolved::Kind::one) {
        const TaskView& task = board_.tasks[found.index];
        reply_.actions.push_back(SetTaskDue{task.id, d->when.date, d->when.time});
        say(bold(task.title) + " is now due " + when_text(d->when, now_.today) + ".");
        touch(task.id);
      } else {
        // With no match, or several, the whole clause becomes a new task, verb and date words
        // included.
        create_task(clause, std::nullopt);
      }
      return;
    }
  }
  StatusChange change = status_change(intent);
  std::vector<std::string> prefer = change.from;
  // Reopen needs dropped tasks by its nature, and unblock may turn into reopen below. For drop,
  // including them allows the answer that the task is already dropped.
  bool include_dropped =
      intent == Intent::reopen || intent == Intent::drop || intent == Intent::unblock;
  // Only "done" and "blocked" said without a task may fall back on the current one; the other
  // intents need words.
  bool current = (intent == Intent::done || intent == Intent::block) && words_span.empty();
  Target target_ = target(words_span, clause, prefer, include_dropped, current);
  if (target_.kind == TargetKind::missing) return;
  if (target_.kind == TargetKind::new_task) {
    // A status action names its task by board id, which a task from this same message doesn't
    // have.
    say("I've only just added " + bold(made_task(target_.made)->title) +
        " — tell me again once it's on the board.");
    return;
  }
  const TaskView& task = *target_.task;
  touch(task.id);
  // "the old idea is back on": a dropped or done task back to To-Do.
  if (intent == Intent::unblock && (task.status == "done" || task.status == "dropped")) {
    // Both variables have to change together. The unblock list allows only "blocked", so a done
    // task would be refused below, and the final switch picks its sentence by intent.
    intent = Intent::reopen;
    change = status_change(intent);
  }
  if (task.status == change.status) {
    if (intent == Intent::block && !reason.empty()) {
      // A task already blocked needs no status change, but a newly given reason is still kept as a
      // comment.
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
  // For example, "start" accepts pending and blocked, so a done task is left alone and the reply
  // tells its status.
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
      // This is an index into sentences_, so it must be taken straight after say(), before another
      // sentence is added.
      last_done_sentence_ = sentences_.size() - 1;
      break;
    case Intent::start:
      say("Moved " + bold(task.title) + " to In Progress. Go for it!");
      break;
    case Intent::block:
      if (!reason.empty()) {
        // One clause yields two actions here: the status change first, then the reason as a
        // comment.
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

// Cuts the task's words out of what stands before the date, whose first token is date_from. Link
// words can pile up at the end, hence the loop: "the report back to" loses "to", then "back",
// leaving "the report". The result is empty if nothing else was said.
Span Planner::object_before(Span rest, std::size_t date_from) const {
  Span task_span{rest.from, date_from};
  // "push the report back to", "move it out until"
  while (task_span.to > task_span.from) {
    const std::string& w = t_[task_span.to - 1].w;
    if (w == "to" || w == "until" || w == "till" || w == "for" || w == "back" || w == "out" ||
        w == "off" || w == "forward" || w == "up" || w == "on" || w == ",")
      --task_span.to;
    else
      break;
  }
  // The particle may also come first: "push back the report to friday" leaves "back the report",
  // and one leading word is dropped.
  if (task_span.from < task_span.to &&
      (t_[task_span.from].w == "back" || t_[task_span.from].w == "off"))
    ++task_span.from;
  return task_span;
}

// A new date said after "to": "push it to june" as "by june"; for a
// reminder put off ("snooze that until 4", "for an hour") a time of day or
// an amount, as "at 4" and "in an hour".
std::optional<WhenMention> Planner::moved_when(Span rest, bool reminder) const {
  // The words are changed in a copy, because t_ is shared by all clauses. They are swapped one for
  // one and none is added or removed, so the token positions in the result are valid in t_ as
  // well.
  Tokens read = t_;
  for (std::size_t i = rest.from; i < rest.to; ++i) {
    std::string& w = read[i].w;
    if (w == "until" || w == "till" || w == "til" || w == "to") w = reminder ? "at" : "by";
    if (w == "for" && reminder) w = "in";
  }
  return find_when(read, rest.from, rest.to, now_);
}

// "<task> back a week", "<task> forward two days": the task's words and the
// days to move it by; nothing when the words end otherwise.
std::optional<std::pair<Span, int>> Planner::shift_by(Span rest) const {
  // Starting one past the front leaves at least one word for the task, and the bound leaves at
  // least one token after the direction word.
  for (std::size_t i = rest.from + 1; i + 2 < rest.to + 1; ++i) {
    const std::string& w = t_[i].w;
    // "Back" means a later date and "forward" an earlier one.
    int sign = (w == "back" || w == "out" || w == "later")       ? 1
               : (w == "forward" || w == "up" || w == "earlier") ? -1
                                                                 : 0;
    if (sign == 0) continue;
    std::size_t k = i + 1;
    if (k < rest.to && t_[k].w == "by") ++k;
    // Zero means no amount was read. "A" and "an" count as one; otherwise a number from 1 to 365
    // is needed, and an ordinal such as "second" is refused.
    int amount = 0;
    if (k < rest.to && (t_[k].w == "a" || t_[k].w == "an")) {
      amount = 1;
      ++k;
    } else if (auto n = read_number(t_, k); n && !n->ordinal && n->value > 0 && n->value <= 365) {
      amount = n->value;
      k = n->next;
    }
    // The unit must be the last word. If more follows, this direction word is passed over and the
    // search goes on, since it may belong to the title.
    if (amount == 0 || k + 1 != rest.to) continue;
    const std::string& unit = t_[k].w;
    int days = unit == "day" || unit == "days" ? 1 : unit == "week" || unit == "weeks" ? 7 : 0;
    if (days == 0) continue;
    // "The report forward two weeks" gives the span "the report" and -1 * 2 * 7 = -14 days.
    return std::pair{Span{rest.from, i}, sign * amount * days};
  }
  return std::nullopt;
}

// Works out which words name the task and which give the date, splits several moves into calls of
// its own, and only then resolves a target. A date found in "rest" takes the place of the one
// passed in.
void Planner::reschedule(const Classified& c, Span clause, std::optional<When> date) {
  Span task_span{clause.to, clause.to};
  std::optional<When> when = date;
  std::optional<Span> more;  // "… and the passport to next month"
  if (c.slots.contains("x")) task_span = c.slots.at("x");
  if (c.slots.contains("rest")) {
    Span rest = c.slots.at("rest");
    // The words are first read as they stand. Only if that finds no date does moved_when() read
    // them again with "to" and "until" replaced.
    auto d = find_when(t_, rest.from, rest.to, now_);
    if (!d) d = moved_when(rest, c.value == "later");
    if (d) {
      when = d->when;
      // A task named in slot "x" keeps its span; otherwise the task is whatever stands before the
      // date.
      if (!c.slots.contains("x")) task_span = object_before(rest, d->first);
      // A second move needs both a joining word after the first date and another date further on.
      // In "the report to friday and the passport to next month", more becomes "the passport to
      // next month".
      std::size_t k = d->last;
      while (k < rest.to && (t_[k].w == "and" || t_[k].w == "," || t_[k].w == "then")) ++k;
      if (k > d->last && k < rest.to && find_when(t_, k, rest.to, now_)) more = Span{k, rest.to};
    } else if (!c.slots.contains("x")) {
      // With no date found, all the words are kept for the task; shift_by() may still cut them
      // down below.
      task_span = rest;
    }
  }
  // The first call gets the words up to the second move. They end with the joining word, so
  // nothing follows it and that call doesn't split again. The second call gets the shorter
  // remainder and no outer date, so it uses its own.
  if (more && !c.slots.contains("x")) {
    Classified first = c;
    first.slots["rest"] = Span{c.slots.at("rest").from, more->from};
    reschedule(first, clause, date);
    Classified next;
    next.intent = Intent::reschedule;
    next.slots["rest"] = *more;
    reschedule(next, clause, std::nullopt);
    return;
  }
  // A list is split only once the date is known, because all its parts share it. When the task is
  // forced, the words are not split.
  if (when && !forced_task_) {
    // "push the bank call and the report summary to monday"
    if (auto parts = each_object(task_span); parts.size() > 1) {
      // Each part is resolved, changed and answered on its own, so one that isn't found doesn't
      // stop the others.
      for (Span part : parts) {
        Classified one;
        one.intent = Intent::reschedule;
        one.slots["x"] = part;
        reschedule(one, clause, when);
      }
      return;
    }
  }
  // "push the bank call back a week": its due date (or today) moved by an amount.
  std::optional<std::pair<Span, int>> shift;
  // An amount is tried only when no date was read. The span must shrink before target() sees it,
  // or "back a week" would be searched for as part of the title.
  if (!when && c.slots.contains("rest") && !c.slots.contains("x")) {
    shift = shift_by(c.slots.at("rest"));
    if (shift) task_span = shift->first;
  }
  Target tg = target(task_span, clause, {"pending", "in_progress", "blocked"}, false, false);
  if (tg.kind == TargetKind::missing) return;
  if (shift && tg.kind == TargetKind::task) {
    // A task due on 10 June and moved "back a week" lands on 17 June; one without a date counts
    // from today.
    Date from = tg.task->due.value_or(now_.today);
    // Adding to sys_days carries over month ends, so 28 June plus seven days is 5 July. No time of
    // day is set.
    when = When{Date{std::chrono::sys_days{from} + std::chrono::days{shift->second}}, std::nullopt};
  }
  if (!when) {
    std::string title = tg.kind == TargetKind::task ? tg.task->title : made_task(tg.made)->title;
    say("When should " + bold(title) + " be due? Try \"push " + md_escape(lower(title)) +
        " to Friday\".");
    return;
  }
  if (tg.kind == TargetKind::new_task) {
    // Date and time are both replaced, so an earlier reminder time doesn't linger on the new date.
    made_task(tg.made)->due = when->date;
    made_task(tg.made)->remind_time = when->time;
    rerender(tg.made);
    return;
  }
  const TaskView& task = *tg.task;
  touch(task.id);
  // The same date counts as no change only if no time was given. A time goes through even on the
  // same day, because this test compares dates alone.
  if (task.due && *task.due == when->date && !when->time) {
    say(bold(task.title) + " is already due " + short_date(when->date, now_.today) + ".");
    return;
  }
  reply_.actions.push_back(SetTaskDue{task.id, when->date, when->time});
  say("Moved " + bold(task.title) + " to " + when_text(*when, now_.today) + ".");
}

// Finds the goal's name and its new date, which may come in either order, and sets the target. As
// in reschedule(), a date in "rest" wins over the one passed in.
void Planner::goal_target_date(const Classified& c, Span clause, std::optional<When> date) {
  std::optional<When> when = date;
  Span name = c.slots.at("g");
  if (c.slots.contains("rest")) {
    Span rest = c.slots.at("rest");
    auto d = find_when(t_, rest.from, rest.to, now_);
    if (!d) d = moved_when(rest, false);
    if (d) {
      when = d->when;
    } else if (auto e = find_when(t_, name.from, name.to, now_);
               e && e->first == name.from && e->last == name.to) {
      // "set a target of end of may for the get fit goal": the date came first.
      when = e->when;
      // The slots trade places here, but only when all of slot "g" is a date, so a goal with a
      // date word in its name isn't mistaken for one. "The get fit goal" then loses "the" and
      // "goal", and "get fit" is looked up.
      name = rest;
      while (name.from < name.to && (t_[name.from].w == "the" || t_[name.from].w == "my"))
        ++name.from;
      // The length test keeps a name that is just "goal" from becoming empty.
      if (name.to > name.from + 1 && t_[name.to - 1].w == "goal") --name.to;
    }
  }
  const GoalView* g = goal_target(name, clause);
  if (g == nullptr) return;
  if (!when) {
    say("When should the goal " + bold(g->title) + " be reached? Try \"move the " +
        md_escape(lower(g->title)) + " goal to June\".");
    return;
  }
  if (g->target && *g->target == when->date) {
    say("The goal " + bold(g->title) + " already has the target " +
        short_date(when->date, now_.today) + ".");
    return;
  }
  // A target is a plain date, so a time of day in the words is not used.
  reply_.actions.push_back(SetGoalTarget{g->id, when->date});
  say("Set the target of the goal " + bold(g->title) + " to " + short_date(when->date, now_.today) +
      ".");
}

void Planner::clear_due(const Classified& c, Span clause) {
  Target tg = target(c.slots.at("x"), clause, {"pending", "in_progress", "blocked"}, false, false);
  if (tg.kind == TargetKind::missing) return;
  if (tg.kind == TargetKind::new_task) {
    // The reminder time goes along with the date it belongs to.
    made_task(tg.made)->due.reset();
    made_task(tg.made)->remind_time.reset();
    rerender(tg.made);
    return;
  }
  touch(tg.task->id);
  if (!tg.task->due) {
    say(bold(tg.task->title) + " has no due date.");
    return;
  }
  // Empty values for both date and time are how this action says "no due date".
  reply_.actions.push_back(SetTaskDue{tg.task->id, std::nullopt, std::nullopt});
  say("Cleared the due date of " + bold(tg.task->title) + ".");
}

void Planner::rename(const Classified& c, Span clause) {
  Span x = c.slots.at("x");
  // The new name is prepared before any lookup, so an unusable one is asked about without
  // resolving or touching a task.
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
    // A closing "goal" is tested first: "the beta goal" loses its last word. Otherwise the opening
    // goes: two words of "the goal beta", one of "goal beta".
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
  // Dropped tasks are included here, unlike for due dates and priorities, so they can be renamed
  // too.
  Target tg = target(x, clause, {"pending", "in_progress", "blocked"}, true, false);
  if (tg.kind == TargetKind::missing) return;
  if (tg.kind == TargetKind::new_task) {
    made_task(tg.made)->title = title;
    rerender(tg.made);
    return;
  }
  touch(tg.task->id);
  // The comparison is exact, so a change of capitals alone still counts as a new name.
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
  // Slot "p" overrides the classifier's own value. If its words give no level, level ends up empty
  // and the question below is asked.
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

// Decides between linking a task on the board and creating a new one, as both can be said with
// "add" or "put". The clause must hold at least one token, since its first word is read as the
// verb.
void Planner::link(const Classified& c, Span clause) {
  const std::string& verb = t_[clause.from].w;
  if (c.value == "named") {
    // Without the word "goal", only a goal's whole name makes this a link.
    std::string name = words(c.slots.at("g"));
    Resolved g = find_goal(name, board_);
    // A single loose match is not enough here; the name must score at least 0.95 against the
    // goal's title. The kind is tested first because g.index is used only for a single match.
    if (g.kind != Resolved::Kind::one || title_score(name, board_.goals[g.index].title) < 0.95) {
      // "put the milk under the sink": a new task in the user's words.
      if (is_task_verb(verb)) {
        // "Add" is only the command and is left out, while another task verb is part of the title:
        // "add milk under the sink" becomes "milk under the sink", but "put the milk under the
        // sink" stays whole.
        create_task(verb == "add" ? Span{clause.from + 1, clause.to} : clause, std::nullopt);
      } else {
        say("I couldn't find a goal like \"" + md_escape(cut_utf8(name, 80)) + "\".");
      }
      return;
    }
  }
  // "add buy shoes under the get fit goal" names a new task, not one on the board.
  if ((verb == "add" || verb == "put") && !is_pronoun(token_words(c.slots.at("x"))) &&
      find_task(words(c.slots.at("x")), board_, {}, false).kind == Resolved::Kind::none) {
    // The span drops the verb but keeps the words about the goal, so create_task() gets them as
    // well. A pronoun never comes here, as it refers to a task already mentioned.
    create_task(Span{clause.from + 1, clause.to}, std::nullopt);
    return;
  }
  // The goal is resolved before the task, so an unknown goal ends the clause with no task touched.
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
  // The note is trimmed and cut before the emptiness test, so one made of punctuation alone is
  // asked about and not stored.
  std::string body = cut_utf8(trim_punct(words(c.slots.at("y"))), kMaxComment);
  if (body.empty()) {
    say("What should the note say?");
    return;
  }
  Target tg = target(c.slots.at("x"), clause, {"pending", "in_progress", "blocked"}, true, false);
  if (tg.kind == TargetKind::missing) return;
  if (tg.kind == TargetKind::new_task) {
    // A comment is attached by board id, so a task added in this same message can't take one yet.
    say("I've only just added " + bold(made_task(tg.made)->title) +
        " — add the note once it's on the board.");
    return;
  }
  touch(tg.task->id);
  body = capitalise(body);
  reply_.actions.push_back(AddComment{tg.task->id, body});
  say("Added a note to " + bold(tg.task->title) + ": " + md_escape(body) + ".");
}

// Turns a task into a goal. A task still queued in this reply is swapped for a new goal, while one
// on the board gets an action that refers to it by id.
void Planner::to_goal(const Classified& c, Span clause) {
  Span x = c.slots.contains("x") ? c.slots.at("x") : Span{clause.to, clause.to};
  Target tg = target(x, clause, {"pending", "in_progress", "blocked"}, false, false);
  if (tg.kind == TargetKind::missing) return;
  if (tg.kind == TargetKind::new_task) {
    Made m = made_[tg.made];
    // This is a copy because made_task() points into the very action that is overwritten below.
    // Title and due date carry over, the date becoming the goal's target. Afterwards made_task()
    // returns null for this entry, as it no longer holds a CreateTask.
    CreateTask task = *made_task(tg.made);
    CreateGoal goal{task.title, task.due};
    reply_.actions[m.action] = goal;
    // The sentence is replaced in its old place, so the reply no longer speaks of a new task and
    // the other sentence indexes stay valid.
    sentences_[m.sentence] = goal_sentence(goal);
    return;
  }
  touch(tg.task->id);
  // Titles are compared without regard to case. A completed goal of the same name doesn't stand in
  // the way.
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

// Queues at most one Undo per reply and reports what it reverses, using the summary that came with
// the context. An empty summary means there is nothing to undo.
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
    // The separator goes in front of every line but the first, so two lines read "first; second".
    if (!lines.empty()) lines += "; ";
    lines += line;
  }
  say("Undone — " + lines + ".");
}

}  // namespace perlune::coach::rules
