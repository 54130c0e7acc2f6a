#pragma once
// Plain-text patterns where `*` stands for any run of characters, matched
// without backtracking: the pieces between stars are found left to right, so
// a match costs at most (title length x pattern length). Callers bound the
// pattern's length, which makes the cost linear in the title's.
#include <string_view>

namespace perlune {

// Whole-text match, ignoring ASCII letter case; other bytes (UTF-8 letters
// included) must be equal.
bool wildcard_match(std::string_view pattern, std::string_view text);

}  // namespace perlune
