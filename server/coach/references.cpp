/*
 * Turns the words a person uses for a task or goal into positions on the board, and reads the
 * answer when a choice was offered. The task and goal searches leave the comparing to best_title
 * and translate its result into one index or a set of candidates; for tasks, status and score can
 * still settle a near tie. The functions keep no state and leave the board unchanged. The
 * positions they return index the board's own vectors, so they hold only until those are reordered
 * or resized.
 */
#include "server/coach/references.hpp"

#include <algorithm>
#include <array>
#include <string_view>

#include "server/coach/matching.hpp"
#include "server/coach/numbers.hpp"
#include "server/coach/text.hpp"
#include "server/coach/tokens.hpp"

namespace perlune::coach {

// The whole phrase must match after trimming and lowercasing, so "that one" counts but "that one
// about rent" does not and can still be searched by its words.
bool is_pronoun(const std::string& words) {
  static constexpr std::array<std::string_view, 24> pronouns = {"",
                                                                "it",
                                                                "that",
                                                                "this",
                                                                "that one",
                                                                "this one",
                                                                "the last one",
                                                                "the last task",
                                                                "that task",
                                                                "this task",
                                                                "the task",
                                                                "the new one",
                                                                "the same one",
                                                                "the one",
                                                                "the latest one",
                                                                "them",
                                                                "those",
                                                                "these",
                                                                "the last thing",
                                                                "that thing",
                                                                "this thing",
                                                                "the previous one",
                                                                "my last task",
                                                                "the latest task"};
  std::string w = lower(trim_punct(words));
  return std::find(pronouns.begin(), pronouns.end(), w) != pronouns.end() ||
         w == "the one i just added" || w == "the one i added" || w == "what i just added";
}

std::optional<std::size_t> task_index(const Board& board, const std::string& id) {
  for (std::size_t i = 0; i < board.tasks.size(); ++i) {
    if (board.tasks[i].id == id) return i;
  }
  return std::nullopt;
}

std::optional<std::size_t> goal_index(const Board& board, const std::string& id) {
  for (std::size_t i = 0; i < board.goals.size(); ++i) {
    if (board.goals[i].id == id) return i;
  }
  return std::nullopt;
}

// The statuses in prefer only break ties among near titles. When best_title settles on one title,
// that task is returned whatever its status, so a caller that needs a certain status must check
// it.
Resolved find_task(const std::string& words, const Board& board,
                   const std::vector<std::string>& prefer, bool include_dropped) {
  // Maps positions in the filtered titles back to the board. If task 0 is dropped and left out,
  // titles[0] belongs to board task 1 and idx[0] is 1; using a match position directly would name
  // the wrong task.
  std::vector<std::size_t> idx;
  std::vector<std::string> titles;
  for (std::size_t i = 0; i < board.tasks.size(); ++i) {
    if (board.tasks[i].status == "dropped" && !include_dropped) continue;
    idx.push_back(i);
    titles.push_back(board.tasks[i].title);
  }
  auto match = best_title(words, titles);
  Resolved r;
  if (match.kind == MatchResult::Kind::none) return r;
  if (match.kind == MatchResult::Kind::one) {
    r.kind = Resolved::Kind::one;
    r.index = idx[match.candidates[0]];
    return r;
  }
  // Among near titles, those the change applies to come first; one clear
  // leader among them settles it.
  std::vector<std::size_t> usable, rest;
  for (std::size_t c : match.candidates) {
    const auto& status = board.tasks[idx[c]].status;
    (std::find(prefer.begin(), prefer.end(), status) != prefer.end() ? usable : rest).push_back(c);
  }
  // A single candidate with a preferred status wins even over a better-scoring one without it: of
  // two near titles, one pending and one done, a search that prefers pending takes the pending
  // one.
  if (usable.size() == 1) {
    r.kind = Resolved::Kind::one;
    r.index = idx[usable[0]];
    return r;
  }
  // Candidates without a preferred status count only when no candidate has one.
  std::vector<std::size_t> order = usable.empty() ? rest : usable;
  if (order.size() >= 2) {
    double a = title_score(words, titles[order[0]]);
    double b = title_score(words, titles[order[1]]);
    // The first settles it with a lead of 0.12, or by being a full match when the second is not:
    // 0.85 against 0.70 is enough, and so is 1.0 against 0.95, though 0.90 against 0.85 stays
    // ambiguous. If the second scores higher, the difference is negative and nothing is settled
    // here.
    if (a - b >= 0.12 || (a > 0.999 && b <= 0.999)) {
      r.kind = Resolved::Kind::one;
      r.index = idx[order[0]];
      return r;
    }
  }
  r.kind = Resolved::Kind::ambiguous;
  for (std::size_t c : order) r.candidates.push_back(idx[c]);
  return r;
}

// No goal is filtered out, so title positions are already board positions and need no mapping.
// Near ties go back as candidates, with no status or score step to settle them.
Resolved find_goal(const std::string& words, const Board& board) {
  std::vector<std::string> titles;
  for (const auto& g : board.goals) titles.push_back(g.title);
  auto match = best_title(words, titles);
  Resolved r;
  if (match.kind == MatchResult::Kind::none) return r;
  if (match.kind == MatchResult::Kind::one) {
    r.kind = Resolved::Kind::one;
    r.index = match.candidates[0];
    return r;
  }
  r.kind = Resolved::Kind::ambiguous;
  r.candidates = match.candidates;
  return r;
}

// Tries the readings from strict to loose: all of them, last or former, a number, a letter, then
// words from the choices. An empty result means the answer picked nothing clearly.
std::vector<std::size_t> pick_choice(const std::string& answer,
                                     const std::vector<std::string>& choices) {
  std::string text = normalise_text(answer.substr(0, std::min<std::size_t>(answer.size(), 300)));
  Tokens t = tokenise(text);
  std::vector<std::string> words;
  for (const auto& tok : t) {
    if (is_punct(tok)) continue;
    const std::string& w = tok.w;
    // Filler is dropped first so that "the second one please" shrinks to "second" and can pass the
    // short-answer tests below.
    if (w == "the" || w == "one" || w == "i" || w == "mean" || w == "meant" || w == "please" ||
        w == "number" || w == "option" || w == "task" || w == "yes" || w == "oh" || w == "um" ||
        w == "uh" || w == "no" || w == "sorry" || w == "ok")
      continue;
    words.push_back(w);
  }
  // The code below relies on at least one choice: size() - 1 would wrap around, and max_element
  // would return an end iterator that must not be read.
  if (choices.empty()) return {};
  if (words.size() == 1 || words.size() == 2) {
    if (words[0] == "both" || words[0] == "all" || (words.size() == 2 && words[1] == "both") ||
        (words[0] == "all" && words.size() == 2 && words[1] == "of")) {
      std::vector<std::size_t> every(choices.size());
      for (std::size_t i = 0; i < every.size(); ++i) every[i] = i;
      return every;
    }
    if (words.size() == 1 && (words[0] == "last" || words[0] == "latter"))
      return {choices.size() - 1};
    if (words.size() == 1 && words[0] == "former") return {0};
    Tokens one;
    for (const auto& w : words) one.push_back(Token{w, 0, 0});
    // The number must use up all the remaining words, so a digit followed by part of a title goes
    // on to the word match. People count from 1: with three choices "3" gives index 2, while "5"
    // returns nothing instead of being tried as a word.
    if (auto n = read_number(one, 0); n && n->next == one.size()) {
      if (n->value >= 1 && static_cast<std::size_t>(n->value) <= choices.size())
        return {static_cast<std::size_t>(n->value - 1)};
      return {};
    }
    // A single letter counts from "a", so "b" gives index 1. "a" itself is left out, as it is also
    // an ordinary article, and a letter beyond the choices falls through to the word match.
    if (words.size() == 1 && words[0].size() == 1 && words[0][0] >= 'a' &&
        static_cast<std::size_t>(words[0][0] - 'a') < choices.size() && words[0] != "a") {
      return {static_cast<std::size_t>(words[0][0] - 'a')};
    }
  }
  std::string rest;
  for (const auto& w : words) rest += (rest.empty() ? "" : " ") + w;
  if (rest.empty()) return {};
  // Words distinguishing one choice ("the report one", "summary").
  std::vector<double> scores;
  for (const auto& c : choices) scores.push_back(words_found(rest, c));
  auto best = std::max_element(scores.begin(), scores.end());
  if (*best < 0.5) return {};
  std::size_t winners = static_cast<std::size_t>(std::count(scores.begin(), scores.end(), *best));
  // A shared top score picks nothing: 1.0 and 0.5 give the first choice, but 0.5 and 0.5 give an
  // empty result.
  if (winners != 1) return {};
  return {static_cast<std::size_t>(best - scores.begin())};
}

}  // namespace perlune::coach
