/*
 * Pulls the details out of one clause of a message: a date, a priority, a goal, a reason, and the
 * words that remain as a title. The work is done on token indices, and span_text turns ranges back
 * into the user's own spelling, so text and tokens must belong together. parse_title marks taken
 * tokens in a keep list instead of erasing them, which leaves positions stable while its steps run
 * in turn: date, priority, goal, then stray connectors. Nothing here keeps state between calls.
 */
#include "server/coach/slots.hpp"

#include <array>
#include <string_view>
#include <vector>

#include "server/coach/matching.hpp"
#include "server/coach/text.hpp"

namespace perlune::coach {
namespace {

// An index past the end, or one that wrapped round below zero (i - 2 when i is 1), is no match
// rather than a bad read, so callers may look around a token freely.
bool is(const Tokens& t, std::size_t i, std::string_view w) { return i < t.size() && t[i].w == w; }

// Shorter phrases leave the remaining slots empty, and phrase_len stops at the first empty one.
struct PriorityPhrase {
  std::array<std::string_view, 5> words;
  std::string_view level;
};

// priority_from and parse_title try the whole table at one token before they move to the next, so
// "not urgent" is met at "not" and gives low before "urgent" could give high.
constexpr std::array<PriorityPhrase, 22> kPriorityPhrases = {{
    {{"as", "soon", "as", "possible"}, "high"},
    {{"high", "priority"}, "high"},
    {{"top", "priority"}, "high"},
    {{"urgent"}, "high"},
    {{"urgently"}, "high"},
    {{"asap"}, "high"},
    {{"important"}, "high"},
    {{"critical"}, "high"},
    {{"low", "priority"}, "low"},
    {{"no", "rush"}, "low"},
    {{"not", "urgent"}, "low"},
    {{"whenever"}, "low"},
    {{"at", "some", "point"}, "low"},
    {{"when", "i", "get", "a", "chance"}, "low"},
    {{"when", "i", "have", "time"}, "low"},
    {{"some", "time"}, "low"},
    {{"sometime"}, "low"},
    {{"medium", "priority"}, "medium"},
    {{"normal", "priority"}, "medium"},
    {{"high"}, "high"},
    {{"low"}, "low"},
    {{"medium"}, "medium"},
}};

std::size_t phrase_len(const PriorityPhrase& p) {
  std::size_t n = 0;
  while (n < p.words.size() && !p.words[n].empty()) ++n;
  return n;
}

// The end bound is exclusive and the whole phrase must fit before it, so a match never reaches
// into words outside the span.
bool phrase_at(const Tokens& t, std::size_t i, std::size_t to, const PriorityPhrase& p) {
  std::size_t n = phrase_len(p);
  if (i + n > to) return false;
  for (std::size_t k = 0; k < n; ++k) {
    if (t[i + k].w != p.words[k]) return false;
  }
  return true;
}

// Connector words left at the edges once a date or a priority went.
bool dangling_end(std::string_view w) {
  return w == "by" || w == "on" || w == "before" || w == "until" || w == "due" || w == "for" ||
         w == "at" || w == "this" || w == "the" || w == "and" || w == "to" || w == "," ||
         w == "-" || w == ":" || w == "from" || w == "starting" || w == "around" || w == "in" ||
         w == "till" || w == "which";
}

bool dangling_start(std::string_view w) {
  return w == "to" || w == "that" || w == "," || w == ":" || w == "-" || w == "and" || w == "about";
}

// Joins the kept tokens back into the user's words, one space between runs.
std::string join_kept(const std::string& text, const Tokens& t, Span span,
                      const std::vector<bool>& keep) {
  // The keep list is indexed from span.from, not from the first token. With "tomorrow" dropped,
  // "call Bob tomorrow about rent" is copied as two runs, "call Bob" and "about rent".
  std::string out;
  std::size_t i = span.from;
  while (i < span.to) {
    if (!keep[i - span.from]) {
      ++i;
      continue;
    }
    std::size_t j = i;
    while (j < span.to && keep[j - span.from]) ++j;
    std::string part = span_text(text, t, i, j);
    // A run can have no text of its own: lone punctuation is trimmed away, and the second half of
    // a split contraction covers no bytes.
    if (!part.empty()) {
      if (!out.empty()) out += ' ';
      out += part;
    }
    i = j;
  }
  return out;
}

// Clears flags at the outer edges only; a connector between kept words stays. Both lambdas return
// span.to when nothing is kept, which ends the loops.
void trim_dangling(const Tokens& t, Span span, std::vector<bool>& keep) {
  auto first_kept = [&]() -> std::size_t {
    for (std::size_t i = span.from; i < span.to; ++i)
      if (keep[i - span.from]) return i;
    return span.to;
  };
  auto last_kept = [&]() -> std::size_t {
    for (std::size_t i = span.to; i > span.from; --i)
      if (keep[i - 1 - span.from]) return i - 1;
    return span.to;
  };
  // Each pass exposes a new last word: "the report for the" loses "the", then "for", and stops at
  // "report". At most six words go from the end and three from the start.
  for (int guard = 0; guard < 6; ++guard) {
    std::size_t l = last_kept();
    if (l == span.to || !dangling_end(t[l].w)) break;
    keep[l - span.from] = false;
  }
  for (int guard = 0; guard < 3; ++guard) {
    std::size_t f = first_kept();
    if (f == span.to || !dangling_start(t[f].w)) break;
    keep[f - span.from] = false;
  }
}

}  // namespace

std::optional<WhenMention> find_when(const Tokens& tokens, std::size_t from, std::size_t to,
                                     const Now& now) {
  auto d = find_date(tokens, from, to, now);
  if (!d) return std::nullopt;
  std::optional<TimeOfDay> time = d->time;
  // A time outside 0 to 1439 minutes is discarded while the date stays, so when_text gets a minute
  // of the day it can print.
  if (time && (time->count() < 0 || time->count() >= 24 * 60)) time.reset();
  WhenMention m{When{d->date, time}, d->first, d->last, d->doubt.has_value(), ""};
  if (d->doubt) m.question = d->doubt->question;
  return m;
}

std::string when_text(const When& when, Date today) {
  std::string out = short_date(when.date, today);
  if (!when.time) return out;
  auto m = static_cast<int>(when.time->count());
  int h = m / 60, min = m % 60;
  if (m == 0) return out + " at midnight";
  if (m == 12 * 60) return out + " at noon";
  // Hours 0 and 12 both show as 12: minute 5 gives "12:05am", and minute 915 is 15:15 and gives
  // "3:15pm".
  int h12 = h % 12 == 0 ? 12 : h % 12;
  std::string t = std::to_string(h12);
  if (min != 0) t += (min < 10 ? ":0" : ":") + std::to_string(min);
  return out + " at " + t + (h < 12 ? "am" : "pm");
}

// The earliest phrase in the span decides. Bare "high", "low" and "medium" count here, unlike in
// leading_priority and parse_title, where they may belong to a title.
std::optional<std::string> priority_from(const Tokens& t, Span span) {
  for (std::size_t i = span.from; i < span.to; ++i) {
    for (const auto& p : kPriorityPhrases) {
      if (phrase_at(t, i, span.to, p)) return std::string(p.level);
    }
  }
  if (span.to > span.from && (t[span.from].w == "top" || t[span.from].w == "a")) {
    return priority_from(t, Span{span.from + 1, span.to});
  }
  return std::nullopt;
}

// Writes level only when it returns a count above 0, so the caller's value survives a miss.
std::size_t leading_priority(const Tokens& t, Span span, std::string& level) {
  for (const auto& p : kPriorityPhrases) {
    std::size_t n = phrase_len(p);
    if (n == 1 && (p.words[0] == "high" || p.words[0] == "low" || p.words[0] == "medium")) continue;
    if (!phrase_at(t, span.from, span.to, p)) continue;
    std::size_t end = span.from + n;
    // The separator is counted with the phrase: "urgent: call mum" returns 2. A phrase that fills
    // the whole span returns 0, since no words would be left for it to describe.
    if (end < span.to && (t[end].w == ":" || t[end].w == "," || t[end].w == "-")) ++end;
    if (end >= span.to) return 0;
    level = std::string(p.level);
    return end - span.from;
  }
  return 0;
}

std::string phrase(const std::string& text, const Tokens& t, Span span) {
  std::vector<bool> keep(span.to - span.from, true);
  trim_dangling(t, span, keep);
  return join_kept(text, t, span, keep);
}

// Each step works on what the earlier ones left. A detail that is not recognised, such as a goal
// name that fits several goals, keeps its words in the title.
ParsedTitle parse_title(const std::string& text, const Tokens& t, Span span, const Now& now,
                        const Board* board) {
  ParsedTitle parts;
  if (span.empty()) return parts;
  std::vector<bool> keep(span.to - span.from, true);
  // The upper bound is clamped to the span but the lower one is not: a start below span.from would
  // wrap the index.
  auto drop = [&](std::size_t from, std::size_t to) {
    for (std::size_t i = from; i < to && i < span.to; ++i) keep[i - span.from] = false;
  };
  if (auto d = find_when(t, span.from, span.to, now)) {
    parts.date = d->when;
    drop(d->first, d->last);
  }
  // Priority words, with "it is" / "this is" / "and" in front of them.
  for (std::size_t i = span.from; i < span.to && !parts.priority; ++i) {
    // Words already taken by the date cannot start a priority phrase.
    if (!keep[i - span.from]) continue;
    for (const auto& p : kPriorityPhrases) {
      std::size_t n = phrase_len(p);
      // A bare "high", "low" or "medium" is a word of a title, never a priority here;
      // "important" and "critical" count only as the last word.
      if (n == 1) {
        std::string_view w = p.words[0];
        if (w == "high" || w == "low" || w == "medium") continue;
        if ((w == "important" || w == "critical") && i + 1 != span.to) continue;
      }
      if (!phrase_at(t, i, span.to, p)) continue;
      parts.priority = std::string(p.level);
      // Widens the cut to the left. In "fix login, it is really urgent" it starts at "urgent",
      // steps over "really", then "it is", then the comma, and the title becomes "Fix login".
      std::size_t from = i;
      while (from > span.from + 2 &&
             (t[from - 1].w == "really" || t[from - 1].w == "very" || t[from - 1].w == "super" ||
              t[from - 1].w == "quite" || t[from - 1].w == "extremely" || t[from - 1].w == "so")) {
        --from;
      }
      // The distance from span.from is checked first, so both words looked at lie inside the span.
      if (from >= span.from + 2 && (t[from - 1].w == "is") &&
          (t[from - 2].w == "it" || t[from - 2].w == "this" || t[from - 2].w == "that")) {
        from -= 2;
      }
      if (from > span.from && (t[from - 1].w == "and" || t[from - 1].w == "," ||
                               t[from - 1].w == "but" || t[from - 1].w == "-")) {
        --from;
      }
      drop(from, i + n);
      break;
    }
  }
  // "... for the beta goal", "... under goal: beta"
  if (board != nullptr && !board->goals.empty()) {
    // Skips dropped words at the end, so a goal still counts as last when a date followed it. In
    // "draft page for the beta goal tomorrow", with "tomorrow" taken, last stands just after
    // "goal", the name is "beta", and everything from "for" on is cut.
    std::size_t last = span.to;
    while (last > span.from && !keep[last - 1 - span.from]) --last;
    // Starts one word in and stops one short, so there is a word before the connector and one
    // after it.
    for (std::size_t i = span.from + 1; i + 1 < last; ++i) {
      const std::string& w = t[i].w;
      if (!(w == "for" || w == "under" || w == "towards" || w == "toward" || w == "to" ||
            w == "in" || (w == "of" && is(t, i - 1, "part")))) {
        continue;
      }
      std::size_t g = i + 1;
      if (is(t, g, "the") || is(t, g, "my")) ++g;
      std::size_t name_from = 0, name_to = 0;
      if (is(t, g, "goal")) {
        name_from = g + 1;
        if (is(t, name_from, ":")) ++name_from;
        name_to = last;
      } else if (t[last - 1].w == "goal") {
        name_from = g;
        name_to = last - 1;
      } else {
        continue;
      }
      // "for the goal" names nothing, so the words stay.
      if (name_from >= name_to) continue;
      std::vector<std::string> titles;
      for (const auto& goal : board->goals) titles.push_back(goal.title);
      auto match = best_title(span_text(text, t, name_from, name_to), titles);
      if (match.kind != MatchResult::Kind::one) continue;
      parts.goal_id = board->goals[match.candidates[0]].id;
      // With "as part of" the cut moves back two words: "write tests as part of the beta goal"
      // leaves "write tests".
      std::size_t cut = (w == "of" && is(t, i - 1, "part") && is(t, i - 2, "as")) ? i - 2 : i;
      drop(cut, last);
      break;
    }
  }
  // "... for get fit", "... towards ship the beta": a goal named in full
  // without the word "goal".
  if (board != nullptr && !board->goals.empty() && !parts.goal_id) {
    std::size_t last = span.to;
    while (last > span.from && !keep[last - 1 - span.from]) --last;
    std::vector<std::string> titles;
    for (const auto& goal : board->goals) titles.push_back(goal.title);
    for (std::size_t i = span.from + 1; i + 1 < last; ++i) {
      const std::string& w = t[i].w;
      // Fewer connectors than above: without the word "goal" to confirm it, "to" or "in" is too
      // common in ordinary titles.
      if (!(w == "for" || w == "towards" || w == "toward" || w == "under")) continue;
      std::size_t g = i + 1;
      if (is(t, g, "the") || is(t, g, "my")) ++g;
      if (g >= last) continue;
      std::string name = span_text(text, t, g, last);
      auto match = best_title(name, titles);
      // The kind is tested first because candidates[0] is read only for a single match. The score
      // must also be at least 0.95, as a loose likeness is not enough to cut words from a title.
      if (match.kind != MatchResult::Kind::one ||
          title_score(name, titles[match.candidates[0]]) < 0.95)
        continue;
      parts.goal_id = board->goals[match.candidates[0]].id;
      drop(i, last);
      break;
    }
  }
  // Has to follow all the cuts, because they are what leaves a "by" or "for" hanging at an edge.
  trim_dangling(t, span, keep);
  parts.title = capitalise(cut_utf8(trim_punct(join_kept(text, t, span, keep)), kMaxTitle));
  return parts;
}

// The leftmost marker with words on both sides wins, and a plain comma or colon is a marker too.
// "the report, waiting on legal" splits at the comma into "the report" and "Waiting on legal".
std::pair<Span, std::string> split_reason(const std::string& text, const Tokens& t, Span span) {
  for (std::size_t i = span.from + 1; i < span.to; ++i) {
    const std::string& w = t[i].w;
    // 0 can mean "no marker" because i is at least 1, so a real start is never 0.
    std::size_t reason_from = 0;
    bool keep_marker = false;
    if (w == "because" || w == "since" || w == "as" || w == "until" || w == "till" ||
        w == "cause" || w == "-") {
      reason_from = i + 1;
      keep_marker = w == "until" || w == "till";
    } else if (w == "," || w == ":") {
      reason_from = i + 1;
    } else if (w == "waiting" || w == "pending") {
      reason_from = i;
      keep_marker = true;
    } else if (w == "due" && is(t, i + 1, "to")) {
      reason_from = i + 2;
    } else if (w == "on" && (is(t, i + 1, "hold"))) {
      continue;
    } else if ((w == "by" || w == "on" || w == "for") && is(t, i - 1, "waiting")) {
      continue;
    }
    if (reason_from == 0 || reason_from >= span.to) continue;
    // "until" and "till" stay in the reason, which would lose its sense without them; "because"
    // and the like are left out. For "waiting" and "pending" reason_from already points at the
    // word itself.
    std::size_t start = keep_marker && w != "waiting" && w != "pending" ? i : reason_from;
    std::string reason = phrase(text, t, Span{start, span.to});
    Span task{span.from, i};
    while (task.to > task.from && (t[task.to - 1].w == "," || t[task.to - 1].w == "and")) --task.to;
    // If trimming leaves either side empty, the search goes on to the next marker.
    if (reason.empty() || task.empty()) continue;
    return {task, capitalise(cut_utf8(reason, 500))};
  }
  return {span, ""};
}

}  // namespace perlune::coach
