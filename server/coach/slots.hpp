#pragma once
// The details a clause carries besides its intent: the date anywhere in it,
// priority words, the goal a new task belongs to, a reason, and the title
// that is left once those are taken out.
#include <optional>
#include <string>

#include "server/coach/dates.hpp"
#include "server/coach/patterns.hpp"
#include "server/coach/plan.hpp"
#include "server/coach/tokens.hpp"

namespace perlune::coach {

constexpr std::size_t kMaxTitle = 200;

// A date said, with its time of day when one was said.
struct When {
  Date date;
  std::optional<TimeOfDay> time;
  bool operator==(const When&) const = default;
};

// A date phrase among tokens: what it means, where it is, and whether it is
// in doubt (self-contradictory), when the coach should ask instead.
struct WhenMention {
  When when;
  std::size_t first = 0;  // token range, as DateMention
  std::size_t last = 0;
  bool doubt = false;
  std::string question;  // when in doubt: what to ask ("Did you mean …?")
};

// The first date phrase among tokens [from, to), as find_date reads it.
std::optional<WhenMention> find_when(const Tokens& tokens, std::size_t from, std::size_t to,
                                     const Now& now);

// "Wed, Mar 4" or "Wed, Mar 4 at 3:15pm".
std::string when_text(const When& when, Date today);

struct ParsedTitle {
  std::string title;  // empty when nothing is left
  std::optional<When> date;
  std::optional<std::string> priority;  // "high", "medium", "low" when said
  std::optional<std::string> goal_id;
};

// Everything the words of a new task or goal say. Goals on the board are
// matched for "... for the beta goal" only when board is given.
ParsedTitle parse_title(const std::string& text, const Tokens& tokens, Span span, const Now& now,
                        const Board* board);

// "high", "low" or "medium" for words like "urgent", "top", "no rush".
std::optional<std::string> priority_from(const Tokens& tokens, Span span);

// How many words at the start of a span say a priority ("urgent:", "low
// priority", "asap,"), with the level; 0 when none do. A bare "high" or "low"
// is left to the words it starts.
std::size_t leading_priority(const Tokens& tokens, Span span, std::string& level);

// The words of a span as written, minus dangling connectors at either end.
std::string phrase(const std::string& text, const Tokens& tokens, Span span);

// Splits "the report, waiting on legal" into the task words and the reason
// ("Waiting on legal"); the reason is empty when none is given.
std::pair<Span, std::string> split_reason(const std::string& text, const Tokens& tokens, Span span);

}  // namespace perlune::coach
