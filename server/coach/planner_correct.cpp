// Corrections of the last change: "sorry, I meant Thursday", "no, Friday",
// "make that 4pm", "not that one, the other one".
#include <algorithm>
#include <array>

#include "server/coach/clauses.hpp"
#include "server/coach/matching.hpp"
#include "server/coach/planner.hpp"
#include "server/coach/references.hpp"
#include "server/coach/slots.hpp"
#include "server/coach/text.hpp"

namespace perlune::coach::rules {

namespace {

// A position past the last token just doesn't match, so callers can look ahead with i + 1 without
// checking the length first.
bool is(const Tokens& t, std::size_t i, std::string_view w) { return i < t.size() && t[i].w == w; }

// Words a time of day is said with and nothing else ("half past four", "at 4pm").
bool time_word(const Token& t) {
  static constexpr std::array<std::string_view, 36> words = {
      "at",       "am",     "pm",     "a.m.",    "p.m.",   "a.m",     "p.m",    "noon",
      "midnight", "half",   "past",   "quarter", "to",     "o'clock", "oclock", "one",
      "two",      "three",  "four",   "five",    "six",    "seven",   "eight",  "nine",
      "ten",      "eleven", "twelve", "fifteen", "twenty", "thirty",  "forty",  "forty-five",
      "around",   "about",  "ish",    ":"};
  if (std::find(words.begin(), words.end(), t.w) != words.end()) return true;
  // Digits with these few letters and marks cover "4pm", "16:30" and "4.30"; "4th" fails on its
  // "t", so a day of the month is not taken for a time. The empty test is needed because all_of is
  // true for an empty word.
  return !t.w.empty() && std::all_of(t.w.begin(), t.w.end(), [](char c) {
    return (c >= '0' && c <= '9') || c == ':' || c == '.' || c == 'a' || c == 'p' || c == 'm';
  });
}

}  // namespace

// Skips the marker words, then needs the rest of the clause to be either an "other one" phrase,
// handed to other_one, or a date and nothing else, handed to redate. True means the clause is
// dealt with, if only by a question. Every false return comes before anything is said or queued
// here, so the caller can still read the clause another way.
bool Planner::correction(Span clause) {
  const std::size_t from = clause.from;
  std::size_t i = from;
  bool marked = false;
  // "sorry", "no", "oops", "actually", "i meant", "make that", "change it to", in any mix.
  for (int guard = 0; guard < 8 && i < clause.to; ++guard) {
    const std::string& w = t_[i].w;
    if (w == "sorry" || w == "no" || w == "nope" || w == "oops" || w == "actually" || w == "wait" ||
        w == "sorry," || w == "," || w == "-" || w == "i" || w == "meant" || w == "mean") {
      // Commas, dashes and "i" are stepped over but prove nothing. In "no, Friday" the "no" marks
      // the correction and the comma is only skipped.
      marked = marked || (w != "," && w != "-" && w != "i");
      ++i;
      continue;
    }
    if ((w == "make" || w == "change") && (is(t_, i + 1, "that") || is(t_, i + 1, "it"))) {
      i += 2;
      if (is(t_, i, "to")) ++i;
      marked = true;
      continue;
    }
    break;
  }
  // Markers alone, such as a bare "sorry", correct nothing. The test is >= because the look-ahead
  // above is bounded by the message, not the clause, and can carry i past the clause's end.
  if (i >= clause.to) return false;
  Span rest{i, clause.to};
  std::string said = token_words(rest);
  // A plain "Friday" without a marker is not a correction; only the "other one" phrasings may go
  // on without one.
  if (!marked && !said.starts_with("not that one") && !said.starts_with("the other one"))
    return false;
  if (said == "not that one the other one" || said == "not that one the other" ||
      said == "the other one" || said == "the other" || said == "wrong one" ||
      said == "not that one" || said == "that is the wrong one" || said == "other one") {
    other_one();
    return true;
  }
  auto m = find_when(t_, rest.from, rest.to, now_);
  // The date must run to the end of the clause; words after it mean that more is being asked than
  // a new date.
  if (!m || m->last != rest.to) return false;
  std::size_t start = rest.from;
  while (start < m->first && (t_[start].w == "to" || t_[start].w == "for" || t_[start].w == "on" ||
                              t_[start].w == "by"))
    ++start;
  // Only "to", "for", "on" or "by" may stand before the date. "No, call the bank Friday" stops at
  // "call" and is left to the caller.
  if (start != m->first) return false;
  if (m->doubt) {
    say(m->question.empty() ? "Which day do you mean? Say the date again and I'll set it."
                            : m->question);
    return true;
  }
  redate(m->when, Span{m->first, m->last});
  return true;
}

void Planner::redate(const When& when, Span said) {
  std::vector<std::string> ids;
  for (const auto& c : context_.last_changes) {
    if (c.kind == PastChange::Kind::created_task ||
        (c.kind == PastChange::Kind::task_field && c.field == "due_date")) {
      // A task both created and dated by the last change is listed twice there but must get one
      // new date.
      if (std::find(ids.begin(), ids.end(), c.id) == ids.end()) ids.push_back(c.id);
    }
  }
  if (ids.empty()) {
    say("Which task should that date go on? Try \"move the invoice to " + md_escape(words(said)) +
        "\".");
    return;
  }
  // "4pm" is a time only; "Thursday at 4pm" is not, because "Thursday" fails time_word.
  bool time_only = when.time && std::all_of(t_.begin() + static_cast<long>(said.from),
                                            t_.begin() + static_cast<long>(said.to), time_word);
  for (const auto& id : ids) {
    auto i = task_index(board_, id);
    if (!i) continue;
    const TaskView& task = board_.tasks[*i];
    // A copy for each task, because the line below may give each its own day.
    When w = when;
    // "make that 4pm": the same day, another time.
    if (time_only && task.due) w.date = *task.due;
    touch(task.id);
    reply_.actions.push_back(SetTaskDue{task.id, w.date, w.time});
    say("Changed " + bold(task.title) + " to " + when_text(w, now_.today) + ".");
  }
}

void Planner::other_one() {
  // The task the last change went to; "the other" is the task most like it.
  const PastChange* last = nullptr;
  for (const auto& c : context_.last_changes) {
    // No break: the latest field change wins. Created tasks don't count here.
    if (c.kind == PastChange::Kind::task_field) last = &c;
  }
  auto at = last ? task_index(board_, last->id) : std::nullopt;
  if (!at) {
    say("Which one did you mean? Name the task, like \"I finished the invoice\".");
    return;
  }
  const TaskView& wrong = board_.tasks[*at];
  const TaskView* other = nullptr;
  double best = 0.0, second = 0.0;
  for (const auto& t : board_.tasks) {
    // Done tasks stay in the running, since the other task may be one already finished.
    if (t.id == wrong.id || t.status == "dropped") continue;
    double s = title_score(wrong.title, t.title);
    if (s > best) {
      second = best;
      best = s;
      other = &t;
    } else if (s > second) {
      second = s;
    }
  }
  // Asks unless one title is both close enough and clearly ahead: scores of 0.62 and 0.60 are only
  // 0.02 apart, so neither is picked.
  if (other == nullptr || best < 0.4 || best - second < 0.05) {
    say("Which one did you mean instead of " + bold(wrong.title) + "? Name it.");
    return;
  }
  std::vector<Action> moved;
  for (const auto& c : context_.last_changes) {
    if (c.kind != PastChange::Kind::task_field || c.id != wrong.id) continue;
    // The wrong task gets its old value back and the other takes the value the wrong one has now.
    // If it went from "pending" to "done", it returns to "pending" and the other becomes "done".
    if (c.field == "status" && c.before) {
      moved.push_back(SetTaskStatus{wrong.id, *c.before});
      moved.push_back(SetTaskStatus{other->id, wrong.status});
    } else if (c.field == "priority" && c.before) {
      moved.push_back(SetTaskPriority{wrong.id, *c.before});
      moved.push_back(SetTaskPriority{other->id, wrong.priority});
    } else if (c.field == "due_date") {
      // Unlike the two fields above, a missing old value is meaningful here: the task had no date,
      // so its date is cleared.
      moved.push_back(
          SetTaskDue{wrong.id, c.before ? parse_iso_date(*c.before) : std::nullopt, std::nullopt});
      moved.push_back(SetTaskDue{other->id, wrong.due, std::nullopt});
    }
  }
  if (moved.empty()) {
    say("I can't move that change to another task — tell me what to do with " + bold(other->title) +
        ".");
    return;
  }
  // Queued only once something can be moved, so the early return above leaves the reply's actions
  // untouched.
  for (auto& a : moved) reply_.actions.push_back(std::move(a));
  touch(other->id);
  say("Put " + bold(wrong.title) + " back as it was and made the change to " + bold(other->title) +
      " instead.");
}

}  // namespace perlune::coach::rules
