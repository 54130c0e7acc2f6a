#pragma once
// Numbers as people say them: "15", "15th", "fifteen", "fifteenth",
// "twenty one", "twenty-first". Recognisers write them out in words.
#include <cstddef>
#include <optional>

#include "server/coach/tokens.hpp"

namespace perlune::coach {

struct NumberWord {
  int value = 0;
  bool ordinal = false;  // "15th", "fifteenth", "first"
  std::size_t next = 0;  // the token after the number
};

// The number that starts at tokens[i], if any (0 to 9999).
std::optional<NumberWord> read_number(const Tokens& tokens, std::size_t i);

}  // namespace perlune::coach
