#pragma once
// Words of a request, lower-cased and with contractions and common
// shorthands spelled out ("i'm" → "i am", "tmrw" → "tomorrow"), each keeping
// the byte span of what the user wrote so titles are cut from their words.
#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace perlune::coach {

struct Token {
  std::string w;  // lower case; punctuation tokens are ",", ";", ".", "!", "?", ":"
  std::size_t begin = 0;
  std::size_t end = 0;
};

using Tokens = std::vector<Token>;

// Typographic quotes and dashes to plain ones, controls and runs of spaces
// to one space. The result is what token spans point into.
std::string normalise_text(std::string_view message);

Tokens tokenise(const std::string& text);

bool is_punct(const Token& t);

// The user's words between two tokens (end exclusive), as written.
std::string span_text(const std::string& text, const Tokens& tokens, std::size_t from,
                      std::size_t to);

}  // namespace perlune::coach
