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
#include "server/coach/verbs.hpp"

namespace perlune::coach::rules {

// Tries a forced id, a refusal of "all", a pronoun and then a title search, in that order. A board
// task comes back as a pointer into board_.tasks, good only while that vector stays as it is; a
// task made in this message comes back as an index into made_. With neither, the user has been
// told why, except for a forced id that is not on the board.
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
  // The whole phrase has to be one of these. "all of them" is also a plural pronoun: when
  // handle_each has ids to go through, it forces each in turn and this test is not reached.
  if (low == "all" || low == "everything" || low == "all my tasks" || low == "all tasks" ||
      low == "every task" || low == "all of them" || low == "all the tasks" ||
      low == "the whole list" || low == "my whole list") {
    say("I won't change everything at once — name the tasks one by one.");
    return r;
  }
  if (is_pronoun(low)) {
    // With no object at all, the task in progress comes before any recent one, if the caller
    // allows it; "it" and "that" try the recent ones first and fall back to the task in progress
    // further down.
    if (low.empty() && empty_means_current) {
      if (const TaskView* current = latest_in_progress(board_)) {
        r.kind = TargetKind::task;
        r.task = current;
        return r;
      }
    }
    // Most recent first: made in this message, touched in this message, then the turn before. A
    // new task has no entry on the board yet, so only its index can be handed back.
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
    const std::vector<std::string> recent = recent_ids(false);
    for (auto it = recent.rbegin(); it != recent.rend(); ++it) {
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
      // Three at most are offered. Ids and titles are filled in step, so the stored candidates
      // keep the order in which the user sees them.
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

// The tasks the coach's last reply named in bold, leaving out what it only
// suggested ("Next up: …") and replies that list or ask ("Did you mean …?").
std::vector<std::string> Planner::last_reply_tasks() const {
  // Titles are compared for exact equality, so a task renamed since that reply is not found, while
  // two tasks sharing a title both count. Ids come in the order of the reply, without repeats.
  std::vector<std::string> ids;
  const PastTurn* last = nullptr;
  for (const auto& turn : context_.recent_turns) {
    if (turn.role == "coach") last = &turn;
  }
  if (last == nullptr || last->text.size() > 4000) return ids;
  std::string_view text = last->text;
  if (text.find('\n') != std::string_view::npos || text.find("Did you mean") != text.npos)
    return ids;
  // "**A** is done. Next up: **B**." is cut to the part about A. When a marker is absent, find
  // gives npos and substr keeps the whole text.
  for (std::string_view cut : {"Next up:", "After that:"}) text = text.substr(0, text.find(cut));
  for (std::size_t at = text.find("**"); at != std::string_view::npos;) {
    std::size_t end = text.find("**", at + 2);
    if (end == std::string_view::npos) break;
    std::string title;
    std::string_view marked = text.substr(at + 2, end - at - 2);
    for (std::size_t i = 0; i < marked.size(); ++i) {
      if (marked[i] == '\\' && i + 1 < marked.size()) ++i;
      title.push_back(marked[i]);
    }
    for (const auto& task : board_.tasks) {
      if (task.title == title && std::find(ids.begin(), ids.end(), task.id) == ids.end())
        ids.push_back(task.id);
    }
    at = text.find("**", end + 2);
  }
  return ids;
}

// What "it" and "those" mean from the turn before: the tasks it changed, and
// those its reply named without changing them ("**Call the bank** is already
// high priority"); when it changed none of them, only the named ones.
std::vector<std::string> Planner::recent_ids(bool all) const {
  // With A and B changed: if the reply named B and C, the result is A, B, or A, B, C when all is
  // set; if it named only C, the result is C alone.
  const auto& changed = context_.recent_task_ids;
  std::vector<std::string> named = last_reply_tasks();
  if (named.empty()) return changed;
  bool overlap = std::any_of(named.begin(), named.end(), [&](const std::string& id) {
    return std::find(changed.begin(), changed.end(), id) != changed.end();
  });
  if (!overlap) return named;
  if (!all) return changed;
  std::vector<std::string> ids = changed;
  for (const auto& id : named) {
    if (std::find(ids.begin(), ids.end(), id) == ids.end()) ids.push_back(id);
  }
  return ids;
}

// A null result means no single goal was found; the question or refusal has then been said
// already, except for a forced id that is not on the board.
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
  // Only the first question of a message is kept for the next one to answer; later ones are still
  // said. The clause is stored with it so the request can be run again once the choice is known.
  if (!reply_.ask) reply_.ask = PendingChoice{cut_utf8(clause_text(clause), 500), kind, ids};
}

// Reads nothing but the action, the board and today's date, so calling it again after the goal or
// due date was filled in gives the up-to-date sentence. Medium priority is not mentioned.
std::string Planner::created_sentence(const CreateTask& c) const {
  std::string text = "Added " + bold(c.title);
  if (c.goal_id) {
    if (auto g = goal_index(board_, *c.goal_id))
      text += " to the goal " + bold(board_.goals[*g].title);
  }
  if (c.due) text += ", due " + when_text(When{*c.due, c.remind_time}, now_.today);
  if (c.priority == "high") text += " — marked high priority";
  if (c.priority == "low") text += " — low priority";
  return text + ".";
}

std::string Planner::goal_sentence(const CreateGoal& g) const {
  return "New goal: " + bold(g.title) + due_text(g.target, now_.today, "target") + ".";
}

// Returns false only for Intent::none. True means the clause was dealt with, which may be just a
// question or a refusal, so callers must not read it as a change made. intent_ is set first
// because target words its reply by it.
bool Planner::handle(const Classified& c, Span clause, std::optional<When> clause_date) {
  intent_ = c.intent;
  // Records the index the next sentence will get, so that finish can drop small talk when there is
  // something else to say.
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
      std::optional<When> date = clause_date;
      if (c.slots.contains("rest")) {
        Span rest = c.slots.at("rest");
        // A date in the rest wins over clause_date. Without one the rest belongs to the title: x
        // at tokens 2 to 4 and rest at 5 to 7 join into 2 to 7, the word between them included.
        if (auto d = find_when(t_, rest.from, rest.to, now_)) {
          date = d->when;
        } else {
          x = Span{std::min(x.from, rest.from), std::max(x.to, rest.to)};
        }
      }
      // The count shows whether create_task really added an action; if not, the last entry of
      // made_ would not be this task. The goal is looked up afterwards, so the task stays even
      // when the goal is not found.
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
    case Intent::goal_target:
      goal_target_date(c, clause, clause_date);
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
        // A date said before "finish" or "start" is a deadline, so the status is left alone. One
        // open task that fits gets the date; with none or several, the whole clause, verb
        // included, becomes a new task.
        Resolved found = find_task(words(x), board_, {"pending", "in_progress", "blocked"}, false);
        if (found.kind == Resolved::Kind::one) {
          const TaskView& task = board_.tasks[found.index];
          touch(task.id);
          reply_.actions.push_back(SetTaskDue{task.id, clause_date->date, clause_date->time});
          say(bold(task.title) + " is now due " + when_text(*clause_date, now_.today) + ".");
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
  // In "a, b, and c" the comma before "and" leaves an empty piece, which is skipped, so three
  // parts remain. One part, or more than five, counts as a single object.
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
  // "mark the passport and the run as done": the last part ends before "as".
  for (Span& p : parts) {
    while (p.to > p.from + 1 &&
           (t_[p.to - 1].w == "as" || t_[p.to - 1].w == "to" || t_[p.to - 1].w == "into"))
      --p.to;
  }
  const std::vector<std::string> any = {"pending", "in_progress", "blocked", "done", "dropped"};
  // A title such as "salt and pepper" must not be split, so a close match for the whole ends it
  // here; a looser one, 0.9 or less, still lets the parts be tried.
  Resolved whole = find_task(words(s), board_, any, true);
  if (whole.kind == Resolved::Kind::one &&
      title_score(words(s), board_.tasks[whole.index].title) > 0.9)
    return {};
  for (Span p : parts) {
    // One unknown part calls off the split. An ambiguous part passes, and the question about it
    // can come when that part is handled.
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

namespace {

// "them", "those", "both": everything the last turn touched.
bool plural_pronoun(const std::string& w) {
  return w == "them" || w == "those" || w == "these" || w == "both" || w == "them both" ||
         w == "both of them" || w == "all of them" || w == "them all" || w == "the two" ||
         w == "both of those" || w == "all three" || w == "all of those" || w == "those two" ||
         w == "both tasks" || w == "those tasks" || w == "these two" || w == "all 3";
}

bool aux_question(std::string_view w) {
  return w == "is" || w == "are" || w == "was" || w == "were" || w == "did" || w == "has" ||
         w == "have" || w == "does" || w == "do";
}

// Subjects and verbs of a sentence that tells rather than asks ("the weather
// is nice today", "i love friday afternoons").
bool telling(const Tokens& t, Span s) {
  // Judges by the first two words alone: "traffic was bad" tells through its second, "call the
  // dentist" does not tell, and a single word never does.
  if (s.to - s.from < 2) return false;
  const std::string& first = t[s.from].w;
  const std::string& second = t[s.from + 1].w;
  if (first == "the" || first == "a" || first == "an" || first == "my" || first == "our" ||
      first == "i" || first == "we" || first == "it" || first == "this" || first == "that" ||
      first == "there" || first == "he" || first == "she" || first == "they" || first == "you" ||
      first == "his" || first == "her" || first == "their" || first == "just")
    return true;
  return second == "is" || second == "was" || second == "are" || second == "were" ||
         second == "went" || second == "am" || second == "has" || second == "had";
}

}  // namespace

// Makes one handle call for each task meant: pronouns through forced_task_, named lists through a
// replaced x. With an id already forced there is nothing left to spread.
bool Planner::handle_each(const Classified& c, Span clause, std::optional<When> clause_date) {
  if (forced_task_) return handle(c, clause, clause_date);
  if (!c.slots.contains("x") && c.intent == Intent::reschedule && c.slots.contains("rest")) {
    // "move those to next week": the object comes before the date.
    Span rest = c.slots.at("rest");
    auto d = find_when(t_, rest.from, rest.to, now_);
    if (d && plural_pronoun(token_words(object_before(rest, d->first)))) {
      // "those to next week" splits into x "those" and a rest that starts at the date. With x set,
      // the second pass skips this branch and reaches the plural handling below.
      Classified named = c;
      named.slots["x"] = object_before(rest, d->first);
      named.slots["rest"] = Span{d->first, rest.to};
      return handle_each(named, clause, clause_date);
    }
  }
  if (!c.slots.contains("x")) return handle(c, clause, clause_date);
  Span x = c.slots.at("x");
  std::string w = token_words(x);
  while (w.ends_with(" now") || w.ends_with(" actually")) w = w.substr(0, w.rfind(' '));
  if (!plural_pronoun(w)) {
    // "make the passport and the invoice high priority": each one named.
    if (c.intent == Intent::priority || c.intent == Intent::link || c.intent == Intent::clear_due ||
        c.intent == Intent::reschedule) {
      // Status changes are split inside handle; these four intents have no split there, so it is
      // done here.
      if (auto parts = each_object(x); parts.size() > 1) {
        for (Span part : parts) {
          Classified one = c;
          one.slots["x"] = part;
          handle(one, clause, clause_date);
        }
        return true;
      }
    }
    return handle(c, clause, clause_date);
  }
  std::vector<std::string> ids;
  // Tasks touched earlier in this message win over those of the turn before. ids is a copy, since
  // handle may touch tasks while the loop runs.
  if (!touched_.empty()) {
    ids = touched_;
  } else {
    ids = recent_ids(true);
  }
  if (ids.empty()) return handle(c, clause, clause_date);
  for (const auto& id : ids) {
    forced_task_ = id;
    handle(c, clause, clause_date);
  }
  // Left set, the id would take over the target of later clauses.
  forced_task_.reset();
  return true;
}

// Tries one reading after another and stops at the first that fits, so their order decides what a
// clause means. previous goes in as the intent that bare words inherit and is updated for the next
// clause; false means nothing here was understood.
bool Planner::dispatch(Intent& previous, Span raw) {
  Span clause = strip_fillers(t_, raw);
  if (clause.empty()) return false;
  // Only a message's first words correct the turn before ("no, monday").
  if (raw.from <= 1 && correction(raw)) return true;
  if (in_list_) {
    // An item of "3 things: …": a new task, whatever its first word.
    Classified c = classify(t_, clause.from, clause.to);
    if (c.intent == Intent::create_task && c.slots.contains("x") && !c.slots.contains("rest")) {
      create_task(c.slots.at("x"), std::nullopt);
    } else {
      create_task(clause, std::nullopt);
    }
    previous = Intent::create_task;
    return true;
  }
  Classified c = classify(t_, clause.from, clause.to);
  // "important: sign the lease", "low priority sort out the photos": the
  // priority said first holds for the request after it.
  if (std::string level; c.intent == Intent::none && !list_priority_) {
    if (std::size_t n = leading_priority(t_, clause, level); n > 0) {
      Span rest = strip_fillers(t_, Span{clause.from + n, clause.to});
      // The rest must start later than the clause, so the call to itself works on less text;
      // list_priority_ is set during it, which keeps a second priority from being peeled off.
      if (!rest.empty() && rest.from > clause.from) {
        list_priority_ = level;
        bool done = dispatch(previous, rest);
        if (!done && !question_word(t_[rest.from].w) && !telling(t_, rest)) {
          create_task(rest, std::nullopt);
          previous = Intent::create_task;
          done = true;
        }
        list_priority_.reset();
        return done;
      }
    }
  }
  // "is the invoice done?" asks; it changes nothing.
  if (changes_plan(c.intent) && aux_question(t_[clause.from].w) && c.slots.contains("x")) {
    Resolved found = find_task(words(c.slots.at("x")), board_, {}, true);
    if (found.kind == Resolved::Kind::one) {
      const TaskView& task = board_.tasks[found.index];
      say(bold(task.title) + " is " + status_label(task.status) +
          due_text(task.due, now_.today, "due") + ".");
      return true;
    }
  }
  // "i need to renew the lease and cancel the old phone plan": after a new
  // task, a verb that names nothing on the board is another new task.
  if (previous == Intent::create_task &&
      (c.intent == Intent::drop || c.intent == Intent::done || c.intent == Intent::start ||
       c.intent == Intent::block || c.intent == Intent::reopen) &&
      c.slots.contains("x") &&
      find_task(words(c.slots.at("x")), board_, {}, true).kind == Resolved::Kind::none) {
    create_task(clause, std::nullopt);
    return true;
  }
  std::optional<When> clause_date;
  if (c.intent == Intent::none) {
    // A date on its own ("by the end of the month, …") goes to the request next to it.
    if (auto d = find_when(t_, clause.from, clause.to, now_)) {
      if (d->first == clause.from && d->last == clause.to) {
        // Kept for a later clause that can take a date, or for run_clauses to give to a new task
        // at the end.
        carried_date_ = d->when;
        return true;
      }
      if (d->first == clause.from) {
        Span rest = strip_fillers(t_, Span{d->last, clause.to});
        Classified after = classify(t_, rest.from, rest.to);
        if (after.intent != Intent::none) {
          return handle(after, rest, d->when);
        }
        // "tomorrow call the dentist"
        if (!question_word(t_[rest.from].w)) {
          create_task(rest, d->when);
          return true;
        }
      }
    }
  }
  // Other intents leave the date waiting for a later clause. Once taken it is cleared, so it
  // counts for one request only.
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
        if (previous != Intent::create_task && past_done(clause)) return true;
        Classified same;
        same.intent = previous;
        // "the invoice is done and so is the bank call"
        Span x = clause;
        // "so is the bank call" has 5 tokens; skipping 2 leaves "the bank call". The length test
        // keeps x from ending up empty.
        if (x.to - x.from > 2 && t_[x.from].w == "so" &&
            (t_[x.from + 1].w == "is" || t_[x.from + 1].w == "are" || t_[x.from + 1].w == "was"))
          x.from += 2;
        same.slots["x"] = x;
        return handle_each(same, clause, std::nullopt);
      }
      case Intent::reschedule: {
        // "move the invoice to friday and the passport to next month"
        Classified same;
        same.intent = previous;
        same.slots["rest"] = clause;
        if (find_when(t_, clause.from, clause.to, now_)) return handle(same, clause, std::nullopt);
        break;
      }
      default:
        break;
    }
    if (past_done(clause)) return true;
    std::size_t v = clause.from;
    // "set the priya email for thursday": a task on the board, given a day.
    if ((t_[v].w == "set" || t_[v].w == "put") && clause.to - clause.from >= 3) {
      Span rest{v + 1, clause.to};
      // The date must come after at least one word, and that object must fit exactly one open
      // task. "set the table for friday" with no such task falls through and can become a new one.
      if (auto d = find_when(t_, rest.from, rest.to, now_); d && d->first > rest.from) {
        Span object = object_before(rest, d->first);
        if (!object.empty() &&
            find_task(words(object), board_, {"pending", "in_progress", "blocked"}, false).kind ==
                Resolved::Kind::one) {
          Classified moved;
          moved.intent = Intent::reschedule;
          moved.slots["rest"] = rest;
          // Set here because this path returns before the end: "and the passport to monday" then
          // counts as another move.
          previous = Intent::reschedule;
          return handle(moved, clause, std::nullopt);
        }
      }
    }
    // "do i have anything due tomorrow" asks.
    bool asks = (t_[v].w == "do" || t_[v].w == "does" || t_[v].w == "did") && v + 1 < clause.to &&
                (t_[v + 1].w == "i" || t_[v + 1].w == "you" || t_[v + 1].w == "we" ||
                 t_[v + 1].w == "they" || t_[v + 1].w == "it");
    // "email the accountant", "buy apples, pears and bananas": a request by its verb.
    if (is_task_verb(t_[v].w) && clause.to - clause.from >= 2 && !asks &&
        !(t_[v].w == "do" && is_punct(t_[v + 1]))) {
      create_task(clause, std::nullopt);
      previous = Intent::create_task;
      return true;
    }
    // A plain request with a date in it is a task: "call the dentist on friday".
    if (auto d = find_when(t_, clause.from, clause.to, now_);
        d && !question_word(t_[clause.from].w) && !telling(t_, clause) &&
        clause.to - clause.from > d->last - d->first) {
      create_task(clause, std::nullopt);
      return true;
    }
    // Statements stop here, but those opening with "i" still go to hedged, although telling counts
    // them as statements.
    if (!telling(t_, clause) || t_[clause.from].w == "i") {
      if (hedged(clause)) return true;
    }
    return false;
  }
  if (!handle_each(c, clause, clause_date)) return false;
  previous = c.intent;
  return true;
}

void Planner::run_clauses(const std::vector<Span>& given) {
  // Comes first, so a doubtful date ends the message before any clause is dispatched.
  if (doubtful_date()) return;
  std::vector<Span> clauses = given;
  for (Span& s : clauses) {
    // "…, pay the gas bill all due april 20": one date for every item.
    for (std::size_t i = s.from + 1; i + 1 < s.to; ++i) {
      if (t_[i].w != "all" && t_[i].w != "both") continue;
      if (auto d = find_when(t_, i + 1, s.to, now_); d && d->last == s.to) {
        bool joined = true;
        for (std::size_t k = i + 1; k < d->first; ++k)
          joined = joined && (t_[k].w == "due" || t_[k].w == "by" || t_[k].w == "on" ||
                              t_[k].w == "for" || t_[k].w == "before");
        if (!joined) continue;
        list_date_ = d->when;
        s.to = i;
        break;
      }
    }
  }
  // "3 things: a, b and c", "todo list: …": the words before the colon head a list.
  for (Span& s : clauses) {
    for (std::size_t i = s.from + 1; i < s.to; ++i) {
      if (t_[i].w != ":") continue;
      Span header = strip_fillers(t_, Span{s.from, i});
      // Only the first colon counts. A header such as "3 things" is cut away with it; a clause
      // whose opening words list_header turns down stays whole, and dispatch can still read a
      // priority there.
      if (list_header(header)) s.from = i + 1;
      break;
    }
  }
  Intent previous = Intent::none;
  for (Span s : clauses) {
    if (s.empty()) continue;
    // A clause that was not understood breaks the chain, so bare words after it inherit no intent.
    if (!dispatch(previous, s)) previous = Intent::none;
  }
  // A date said on its own after the request ("add the report. by friday").
  if (carried_date_) {
    // Goes back from the newest task to the first without a due date and gives it to that one
    // alone. Counting m from the size and using m - 1 avoids an unsigned index below zero.
    for (std::size_t m = made_.size(); m > 0; --m) {
      CreateTask* task = made_task(m - 1);
      if (task == nullptr || task->due) continue;
      task->due = carried_date_->date;
      task->remind_time = carried_date_->time;
      rerender(m - 1);
      break;
    }
  }
}

// Goes straight to handle, past dispatch, since target and goal_target take a forced id without
// reading the words. Both ids are cleared at the end so nothing after this call is bound to them.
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

// Moves reply_ out, so it has to be the last call for a message.
Reply Planner::finish() {
  // Done before small talk is dropped: last_done_sentence_ is an index into sentences_ as they
  // were said, and erasing an earlier one would shift it.
  if (last_done_sentence_) {
    if (const TaskView* next = next_up(board_, touched_)) {
      sentences_[*last_done_sentence_] += " Next up: " + bold(next->title) + ".";
    }
  }
  if (sentences_.empty()) {
    reply_.text = std::string("I'm not sure what to change in your plan. ") + kExamples + ".";
    return std::move(reply_);
  }
  // A message of nothing but small talk keeps it. Otherwise, with 3 sentences and small talk at 0
  // and 2, index 2 goes before 0: erasing from the back keeps the lower indices right.
  if (small_talk_.size() < sentences_.size()) {
    for (auto it = small_talk_.rbegin(); it != small_talk_.rend(); ++it) {
      if (*it < sentences_.size()) sentences_.erase(sentences_.begin() + static_cast<long>(*it));
    }
  }
  std::string text;
  bool multiline = false;
  for (const auto& s : sentences_) {
    // A sentence that spans lines is set off by a blank line from its neighbours on both sides;
    // single-line ones are joined by a space.
    bool lines = s.find('\n') != std::string::npos;
    if (!text.empty()) text += (lines || multiline) ? "\n\n" : " ";
    text += s;
    multiline = lines;
  }
  reply_.text = text;
  return std::move(reply_);
}

}  // namespace perlune::coach::rules
