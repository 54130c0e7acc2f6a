#pragma once
// Plain-text patterns where `*` stands for any run of characters, matched
// without backtracking: the pieces between stars are found left to right.
#include <string_view>

namespace perlune::nudges {

// Whole-text match, ignoring ASCII letter case.
bool wildcard_match(std::string_view pattern, std::string_view text);

}  // namespace perlune::nudges
