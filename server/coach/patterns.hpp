#pragma once
// Phrase patterns over a clause's words, matched whole:
//   "remind me to {task}"  "(push|move) {task} [back] to {rest}"
// Words match one token each; (a|b c) is a choice, [a|b] an optional
// choice; {name} captures one or more tokens and {name?} zero or more.
// Matching backtracks over the slots only, and clauses are short (a few
// dozen words), so the work stays small whatever the input.
#include <cstddef>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "server/coach/tokens.hpp"

namespace perlune::coach {

struct Span {
  std::size_t from = 0;  // token indices, end exclusive
  std::size_t to = 0;
  bool empty() const { return from >= to; }
};

using Captures = std::map<std::string, Span, std::less<>>;

class Pattern {
 public:
  explicit Pattern(std::string_view text);
  // Captures when the pattern covers tokens [from, to) exactly.
  std::optional<Captures> match(const Tokens& tokens, std::size_t from, std::size_t to) const;
  // Every fixed word the pattern names.
  std::vector<std::string> words() const;

 private:
  struct Element {
    enum class Kind { words, optional, slot } kind = Kind::words;
    std::vector<std::vector<std::string>> choices;
    std::string name;
    bool may_be_empty = false;
  };
  bool match_from(const Tokens& tokens, std::size_t element, std::size_t at, std::size_t to,
                  Captures& captures, int& budget) const;

  std::vector<Element> elements_;
};

}  // namespace perlune::coach
