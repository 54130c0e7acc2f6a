#include "server/coach/clauses.hpp"

#include <array>
#include <string_view>

#include "server/coach/intents.hpp"
#include "server/coach/verbs.hpp"

namespace perlune::coach {
namespace {

bool is(const Tokens& t, std::size_t i, std::string_view w) { return i < t.size() && t[i].w == w; }

bool sentence_end(const Token& t) { return t.w == "." || t.w == "!" || t.w == "?" || t.w == ";"; }

// Words that start a new request on their own after "and" or a comma.
bool starts_request(const Tokens& t, std::size_t from, std::size_t to) {
  Span s = strip_fillers(t, Span{from, to});
  if (s.empty()) return false;
  Classified c = classify(t, s.from, s.to);
  if (c.intent == Intent::none) return false;
  // "add milk and bread": a bare noun after "and" is not a new request, and
  // neither is a phrase that only looks like one ("and done" in a title).
  const std::string& first = t[s.from].w;
  static constexpr std::array<std::string_view, 12> weak = {"add",  "done",  "finished", "complete",
                                                            "next", "today", "tasks",    "todos",
                                                            "list", "task",  "todo",     "goal"};
  for (auto w : weak) {
    if (first == w && s.to - s.from <= 1) return false;
  }
  return true;
}

// "mark the passport and the run as done", "the invoice and the passport are
// high priority": the joiner lies inside the object of one request whose
// words before it ask nothing on their own.
bool inside_one_object(const Tokens& t, std::size_t from, std::size_t at, std::size_t to) {
  Span left = strip_fillers(t, Span{from, at});
  if (left.empty() || classify(t, left.from, left.to).intent != Intent::none) return false;
  Span whole = strip_fillers(t, Span{from, to});
  Classified c = classify(t, whole.from, whole.to);
  switch (c.intent) {
    case Intent::done:
    case Intent::start:
    case Intent::block:
    case Intent::unblock:
    case Intent::drop:
    case Intent::reopen:
    case Intent::priority:
    case Intent::link:
    case Intent::clear_due:
    case Intent::reschedule:
      break;
    default:
      return false;
  }
  if (!c.slots.contains("x")) return false;
  Span x = c.slots.at("x");
  if (at < x.from || at >= x.to) return false;
  // A list of objects ends with "and" ("the invoice, the passport and the run").
  bool joined = false;
  for (std::size_t k = at; k < x.to && !joined; ++k) joined = t[k].w == "and" || t[k].w == "&";
  if (!joined) return false;
  // "buy milk and the invoice is done": a request of its own comes first.
  const std::string& first = t[left.from].w;
  return x.from > whole.from || !(is_task_verb(first) || past_to_base(first));
}

// "call the dentist", "to book the movers", "a task to pay the bill": a new
// thing to do starts here, with a verb of its own and words after it
// ("tape for the bathroom" is a noun, not a request).
bool starts_verb_phrase(const Tokens& t, std::size_t i, std::size_t to) {
  if (is(t, i, "a") || is(t, i, "another")) {
    if (!(is(t, i + 1, "task") || is(t, i + 1, "todo") || is(t, i + 1, "reminder"))) return false;
    return is(t, i + 2, "to") && i + 3 < to;
  }
  if (is(t, i, "to")) ++i;
  if (i + 1 >= to) return false;
  // "…, sent the invoice and went for a run"
  if (past_to_base(t[i].w))
    return !(t[i + 1].w == "and" || t[i + 1].w == "," || is_punct(t[i + 1]));
  if (!is_task_verb(t[i].w)) return false;
  const std::string& next = t[i + 1].w;
  return !(next == "and" || next == "or" || next == "," || next == "for" || next == "with" ||
           next == "of" || next == "is" || next == "are" || next == "was" || next == "and" ||
           is_punct(t[i + 1]));
}

// "new goal, write a novel": a few words that only name what comes next.
bool names_next(const Tokens& t, std::size_t from, std::size_t to) {
  if (to - from > 3) return false;
  for (std::size_t i = from; i < to; ++i) {
    if (t[i].w == "goal" || t[i].w == "task" || t[i].w == "todo" || t[i].w == "reminder")
      return true;
  }
  return false;
}

}  // namespace

Span strip_fillers(const Tokens& t, Span clause) {
  std::size_t b = clause.from, e = clause.to;
  static constexpr std::array<std::string_view, 22> lead = {
      "ok",   "so",   "um",    "umm",      "uh",     "uhh",     "er",  "erm",
      "hey",  "well", "right", "please",   "coach",  "perlune", "and", "also",
      "then", "plus", "oh",    "actually", "anyway", "now"};
  bool changed = true;
  while (changed && b < e) {
    changed = false;
    if (is_punct(t[b])) {
      ++b;
      changed = true;
      continue;
    }
    for (auto w : lead) {
      // "now" and "then" lead a request only when more follows.
      if (t[b].w == w && b + 1 < e) {
        ++b;
        changed = true;
        break;
      }
    }
    if (changed) continue;
    // "can you", "could you please", "would you mind", "i would like you to", "i want you to"
    if ((is(t, b, "can") || is(t, b, "could") || is(t, b, "would") || is(t, b, "will")) &&
        is(t, b + 1, "you") && b + 2 < e) {
      b += 2;
      if (is(t, b, "please")) ++b;
      if (is(t, b, "mind") && b + 1 < e) ++b;
      changed = true;
    } else if (is(t, b, "i") && (is(t, b + 1, "would") || is(t, b + 1, "want")) &&
               (is(t, b + 2, "like") ? is(t, b + 3, "you") && is(t, b + 4, "to")
                                     : is(t, b + 2, "you") && is(t, b + 3, "to")) &&
               b + 5 < e) {
      b += is(t, b + 2, "like") ? 5 : 4;
      changed = true;
    } else if (is(t, b, "no") && is(t, b + 1, ",") && b + 2 < e) {
      b += 2;
      changed = true;
    }
  }
  changed = true;
  while (changed && e > b + 1) {
    changed = false;
    const std::string& w = t[e - 1].w;
    if (is_punct(t[e - 1]) || w == "please" || w == "thanks" || w == "ok" || w == "cheers" ||
        w == "thx" || w == "actually") {
      --e;
      changed = true;
    } else if (w == "you" && e >= b + 3 && t[e - 2].w == "thank") {
      e -= 2;
      changed = true;
    } else if (w == "now" && e >= b + 3 && t[e - 2].w != "from") {
      e -= (t[e - 2].w == "right") ? 2 : 1;
      changed = true;
    } else if (w == "me" && e >= b + 3 && t[e - 2].w == "for" && t[e - 3].w != "remind") {
      e -= 2;
      changed = true;
    }
  }
  if (b >= e) return clause;
  return Span{b, e};
}

std::vector<Span> split_clauses(const Tokens& t) {
  std::vector<Span> sentences;
  std::size_t start = 0;
  for (std::size_t i = 0; i < t.size(); ++i) {
    if (sentence_end(t[i])) {
      if (i > start) sentences.push_back(Span{start, i});
      start = i + 1;
    }
  }
  if (start < t.size()) sentences.push_back(Span{start, t.size()});

  std::vector<Span> clauses;
  for (Span s : sentences) {
    std::size_t from = s.from;
    for (std::size_t i = s.from + 1; i < s.to; ++i) {
      const std::string& w = t[i].w;
      std::size_t next = 0;  // where the new clause starts, 0: no split here
      if ((w == "and" || w == ",") && (is(t, i + 1, "also") || is(t, i + 1, "then"))) {
        next = i + 2;
      } else if (w == "," && is(t, i + 1, "and") &&
                 (is(t, i + 2, "also") || is(t, i + 2, "then"))) {
        next = i + 3;
      } else if ((w == "also" || w == "plus") && i > from + 1) {
        next = i + 1;
      } else if (w == "then" && is(t, i - 1, ",")) {
        next = i + 1;
      } else if ((w == "and" || w == ",") && inside_one_object(t, from, i, s.to)) {
        next = 0;
      } else if (w == "," && is(t, i + 1, "and") && starts_request(t, i + 2, s.to)) {
        next = i + 2;
      } else if ((w == "and" || w == "," || w == "but" || w == "then") &&
                 starts_request(t, i + 1, s.to)) {
        next = i + 1;
      } else if (names_next(t, from, i)) {
        next = 0;
      } else if (w == "," && is(t, i + 1, "and") && starts_verb_phrase(t, i + 2, s.to)) {
        next = i + 2;
      } else if ((w == "and" || w == "," || w == "&") && starts_verb_phrase(t, i + 1, s.to)) {
        next = i + 1;
      } else if (w == "and" && is(t, i + 1, "so") &&
                 (is(t, i + 2, "is") || is(t, i + 2, "are") || is(t, i + 2, "was"))) {
        next = i + 1;
      }
      if (next == 0 || next >= s.to) continue;
      std::size_t end = i;
      while (end > from && (t[end - 1].w == "," || t[end - 1].w == "and")) --end;
      if (end > from) clauses.push_back(Span{from, end});
      from = next;
      i = next;
    }
    if (from < s.to) clauses.push_back(Span{from, s.to});
  }
  return clauses;
}

}  // namespace perlune::coach
