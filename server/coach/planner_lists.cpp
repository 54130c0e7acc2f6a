// Several things in one breath ("3 things: …", "… all due friday"), past
// deeds ("went for my run"), hedges that deserve a question before a task,
// and dates that contradict themselves.
#include <algorithm>
#include <array>

#include "server/coach/matching.hpp"
#include "server/coach/planner.hpp"
#include "server/coach/references.hpp"
#include "server/coach/slots.hpp"
#include "server/coach/text.hpp"
#include "server/coach/verbs.hpp"

namespace perlune::coach::rules {

namespace {

bool is(const Tokens& t, std::size_t i, std::string_view w) { return i < t.size() && t[i].w == w; }

}  // namespace

// Accepts a header when all its words equal one of the leads, or when at least one token is a list
// word, so a bare "add" passes by the first test and "new chores" by the second. The list_ fields
// are written only once the header is accepted, and a header that names no date, goal or priority
// leaves the earlier value as it was.
bool Planner::list_header(Span header) {
  static constexpr std::array<std::string_view, 10> list_words = {
      "things", "tasks", "todos", "items", "todo", "list", "reminders", "task", "stuff", "chores"};
  static constexpr std::array<std::string_view, 10> leads = {
      "add",        "new",   "i need to", "i have to", "remind me to",
      "we need to", "to do", "i must",    "i should",  "i want to"};
  std::string words = token_words(header);
  bool listed = std::find(leads.begin(), leads.end(), words) != leads.end();
  for (std::size_t i = header.from; i < header.to && !listed; ++i) {
    listed = std::find(list_words.begin(), list_words.end(), t_[i].w) != list_words.end();
  }
  // "add a comment to the report: …" is not a list.
  for (std::size_t i = header.from; i < header.to && listed; ++i) {
    const std::string& w = t_[i].w;
    if (w == "comment" || w == "note" || w == "rename" || w == "called") listed = false;
  }
  if (!listed) return false;
  if (auto d = find_when(t_, header.from, header.to, now_)) list_date_ = d->when;
  ParsedTitle p = parse_title(text_, t_, header, now_, &board_);
  if (p.goal_id) list_goal_ = p.goal_id;
  if (p.priority) list_priority_ = p.priority;
  in_list_ = true;
  return true;
}

// Skips an optional subject and filler words, turns the verb after them into its base form and
// looks for a task under that verb plus the remaining words. Returning false leaves the planner's
// state untouched, so the clause can still be read another way.
bool Planner::past_done(Span clause) {
  if (done_by_participle(clause)) return true;
  std::size_t i = clause.from;
  if (is(t_, i, "i") || is(t_, i, "we")) ++i;
  while (i < clause.to && (t_[i].w == "have" || t_[i].w == "just" || t_[i].w == "already" ||
                           t_[i].w == "finally" || t_[i].w == "also"))
    ++i;
  // At least one word must follow the verb, because a lone "finished" would give the search
  // nothing to tell tasks apart. This also stops an empty clause before t_[i] is read.
  if (i + 1 >= clause.to) return false;
  auto base = past_to_base(t_[i].w);
  if (!base) return false;
  std::string query = *base + " " + token_words(Span{i + 1, clause.to});
  Resolved found = find_task(query, board_, {"pending", "in_progress", "blocked"}, false);
  if (found.kind != Resolved::Kind::one) return false;
  // Even a single match must score 0.6 or more, since marking the wrong task done is worse than
  // not recognising the deed.
  if (title_score(query, board_.tasks[found.index].title) < 0.6) return false;
  Classified c;
  c.intent = Intent::done;
  c.slots["x"] = Span{i + 1, clause.to};
  // The id is held only around set_status and cleared straight after, so a later clause cannot
  // pick up this task.
  forced_task_ = board_.tasks[found.index].id;
  set_status(Intent::done, c, clause, std::nullopt);
  forced_task_.reset();
  return true;
}

// "the passport is renewed", "invoice sent": the title's own verb, said as
// done. Without a "be" word only a short phrase counts ("get the car
// serviced" asks for something).
bool Planner::done_by_participle(Span clause) {
  if (clause.to - clause.from < 2) return false;
  std::size_t last = clause.to - 1;
  auto base = past_to_base(t_[last].w);
  if (!base) return false;
  std::size_t end = last;
  bool be = false;
  // Walks back from the final verb over auxiliaries and adverbs to find where the subject ends.
  // For "the passport is renewed", end moves from 3 to 2 and stops at "passport", so the span left
  // is "the passport". The bound keeps at least one subject word.
  while (end > clause.from + 1) {
    const std::string& w = t_[end - 1].w;
    bool aux = w == "is" || w == "are" || w == "was" || w == "were" || w == "been" || w == "got" ||
               w == "has" || w == "have" || w == "gotten";
    if (!aux && w != "now" && w != "all" && w != "both" && w != "finally" && w != "just" &&
        w != "already" && w != "also")
      break;
    be = be || aux;
    --end;
  }
  // Without an auxiliary the limit is three tokens: "invoice sent" has two and goes on, "get the
  // car serviced" has four and is turned down.
  if (!be && clause.to - clause.from > 3) return false;
  std::string query = *base + " " + token_words(Span{clause.from, end});
  Resolved found = find_task(query, board_, {"pending", "in_progress", "blocked"}, false);
  if (found.kind != Resolved::Kind::one) return false;
  if (title_score(query, board_.tasks[found.index].title) < 0.6) return false;
  Classified c;
  c.intent = Intent::done;
  c.slots["x"] = Span{clause.from, end};
  forced_task_ = board_.tasks[found.index].id;
  set_status(Intent::done, c, clause, std::nullopt);
  forced_task_.reset();
  return true;
}

bool Planner::hedged(Span clause) {
  // "maybe i should …", "i might need to …", "thinking about …"
  static const std::array<std::vector<std::string_view>, 14> hedges = {{
      {"maybe", "i", "should"},
      {"perhaps", "i", "should"},
      {"maybe", "i", "need", "to"},
      {"maybe", "i", "could"},
      {"i", "might", "need", "to"},
      {"i", "might", "have", "to"},
      {"i", "might"},
      {"i", "should", "probably"},
      {"i", "probably", "should"},
      {"i", "am", "thinking", "about"},
      {"i", "am", "thinking", "of"},
      {"thinking", "about"},
      {"thinking", "of"},
      {"i", "was", "thinking", "about"},
  }};
  std::size_t rest = clause.from;
  for (const auto& h : hedges) {
    // A hedge has to leave at least one token after it, otherwise there is nothing to suggest as a
    // task.
    if (clause.from + h.size() >= clause.to) continue;
    bool all = true;
    for (std::size_t k = 0; k < h.size() && all; ++k) all = t_[clause.from + k].w == h[k];
    if (all) {
      rest = clause.from + h.size();
      break;
    }
  }
  if (rest == clause.from) {
    // A message of a word or two with no verb ("dentist"): perhaps a task.
    if (clause.from > 1 || clause.to + 1 < t_.size()) return false;
    std::size_t n = clause.to - clause.from;
    // Two equal words, as in "hello hello", are not taken for a task.
    if (n > 2 || (n == 2 && t_[clause.from].w == t_[clause.from + 1].w)) return false;
    for (std::size_t i = clause.from; i < clause.to; ++i) {
      if (is_punct(t_[i]) || is_task_verb(t_[i].w) || past_to_base(t_[i].w)) return false;
    }
    if (content_words(words(clause)).empty()) return false;
  }
  ParsedTitle p = parse_title(text_, t_, Span{rest, clause.to}, now_, &board_);
  if (content_words(p.title).empty()) return false;
  say("Should I add " + bold(p.title) + " as a task?");
  // A question already waiting keeps its place, so a later hedge is spoken but does not replace
  // it. What is stored is the clause text after the hedge, not the parsed title.
  if (!reply_.ask) {
    reply_.ask = PendingChoice{cut_utf8(clause_text(Span{rest, clause.to}), 500), "add", {}};
  }
  return true;
}

void Planner::add_confirmed(Span title) {
  intent_ = Intent::create_task;
  create_task(title, std::nullopt);
}

// Looks through the dates in the message from left to right and asks about the first doubtful one;
// true means a question has been said. Dates without doubt are stepped over.
bool Planner::doubtful_date() {
  std::size_t from = 0;
  for (int guard = 0; guard < 64 && from < t_.size(); ++guard) {
    auto m = find_when(t_, from, t_.size(), now_);
    if (!m) return false;
    if (m->doubt) {
      say(m->question.empty() ? "Which day do you mean by \"" +
                                    md_escape(cut_utf8(words(Span{m->first, m->last}), 80)) +
                                    "\"? Say the date again and I'll set it."
                              : m->question);
      return true;
    }
    // Moves on by at least one token even if a match ends where the search began, so the scan
    // cannot stand still.
    from = std::max(m->last, from + 1);
  }
  return false;
}

}  // namespace perlune::coach::rules
