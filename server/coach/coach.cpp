// The rule engine as one pipeline: normalise → split into clauses → classify
// each → extract its details → resolve what it refers to → plan the actions
// → say back every change. Each stage lives in a file of its own; the
// planner (planner.hpp) runs them for one message.
#include "server/coach/coach.hpp"

#include <algorithm>
#include <array>
#include <cctype>

#include "server/coach/clauses.hpp"
#include "server/coach/day_questions.hpp"
#include "server/coach/intents.hpp"
#include "server/coach/matching.hpp"
#include "server/coach/planner.hpp"
#include "server/coach/references.hpp"
#include "server/coach/text.hpp"
#include "server/coach/tokens.hpp"

namespace perlune::coach {

using rules::kExamples;
using rules::kMaxMessage;
using rules::Planner;

// Tries its readings in a fixed order and returns at the first that fits: nothing said, too long,
// a question about the day, a yes or no to an offered task, a pick between candidates, and last
// the ordinary run over the clauses. A pending question the message doesn't answer falls through,
// so a new request still works while one is open.
Reply understand(std::string_view message, const Board& board, const Context& context,
                 const Now& now) {
  // Cuts before cleaning, so a huge message costs no more than kMaxMessage * 4 bytes of work here.
  // The cut may land inside a multi-byte character, hence valid_utf8 runs after it.
  std::string cleaned = valid_utf8(message.substr(0, std::min(message.size(), kMaxMessage * 4)));
  std::string text = normalise_text(cleaned);
  if (trim_punct(text).empty()) {
    return {{}, std::string("I didn't catch anything there. ") + kExamples + "."};
  }
  if (text.size() > kMaxMessage) {
    return {{}, "That's a lot to take in at once — could you tell me one thing at a time?"};
  }
  Tokens tokens = tokenise(text);
  correct_slips(tokens);

  // A question about the day answers from the recorded facts and changes nothing.
  if (auto day = rules::answer_day(tokens, board, now)) return std::move(*day);

  // An answer to "Should I add …?"
  if (context.pending && context.pending->kind == "add") {
    // The whole message must equal one of the phrases once case and outer punctuation are gone:
    // "Yes!" counts, "yes and call Sam" doesn't.
    std::string low = lower(trim_punct(text));
    static constexpr std::array<std::string_view, 12> yes = {
        "yes", "yes please", "yeah",  "yep",      "sure",       "please do",
        "ok",  "okay",       "do it", "go ahead", "yes add it", "add it"};
    if (std::find(yes.begin(), yes.end(), low) != yes.end()) {
      // Spans index the tokens of one text, so the stored clause is normalised and tokenised
      // afresh; the answer's own tokens would not fit it.
      std::string title_text = normalise_text(context.pending->clause);
      Tokens title_tokens = tokenise(title_text);
      correct_slips(title_tokens);
      Planner planner(title_text, title_tokens, board, context, now);
      planner.add_confirmed(Span{0, title_tokens.size()});
      return planner.finish();
    }
    if (low == "no" || low == "nope" || low == "no thanks" || low == "nah" || low == "don't" ||
        low == "do not") {
      return {{}, "OK — I left everything as it is."};
    }
  }

  // An answer to "Did you mean A or B?"
  if (context.pending && !context.pending->candidate_ids.empty()) {
    const PendingChoice& pending = *context.pending;
    // Filled in step, so a pick's index is valid in both. Candidates no longer on the board are
    // skipped, which makes "the second" count those that remain.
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
    // A message with an intent of its own is a new request, not an answer: "add buy milk" adds
    // that task and leaves the question unanswered.
    if (own.intent == Intent::none && !ids.empty()) {
      auto picks = pick_choice(text, titles);
      if (!picks.empty()) {
        std::string clause_text = normalise_text(pending.clause);
        Tokens clause_tokens = tokenise(clause_text);
        correct_slips(clause_tokens);
        Planner planner(clause_text, clause_tokens, board, context, now);
        // One planner takes the picks in turn over the same clause, so "both" gives two changes in
        // a single reply.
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
    // An escaped character is copied before the mark checks see it, so "\*bold\*" becomes
    // "*bold*".
    if (c == '\\' && i + 1 < markdown.size()) {
      out.push_back(markdown[++i]);
      continue;
    }
    if (c == '*' || c == '`' || c == '#' || c == '>' || c == '~') continue;
    // An underscore between two letters or digits is part of a word and stays, as in "snake_case".
    // The casts matter because isalnum is undefined for a negative char.
    if (c == '_' && (i == 0 || i + 1 == markdown.size() ||
                     !std::isalnum(static_cast<unsigned char>(markdown[i - 1])) ||
                     !std::isalnum(static_cast<unsigned char>(markdown[i + 1])))) {
      continue;
    }
    if (c == '[') continue;
    // Jumps to the closing bracket so the link target goes: "[docs](target)" leaves "docs". When
    // none closes it, just the "]" is dropped.
    if (c == ']' && i + 1 < markdown.size() && markdown[i + 1] == '(') {
      std::size_t close = markdown.find(')', i);
      if (close != std::string_view::npos) i = close;
      continue;
    }
    // A hyphen is a list marker just at the start of a line and before a space, so the one in
    // "To-Do" stays.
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
