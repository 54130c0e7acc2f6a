/*
 * Reads a number at a given place in a token list, written in digits ("15", "15th") or in English
 * words ("twenty-one", "twenty first"). The result holds the value, whether it was ordinal, and
 * the index of the first token after it, so a caller can go on from there. Digits are tried first,
 * then a hyphenated word, then one or two plain words; no match gives nullopt. Words are matched
 * exactly against a lower-case table.
 */
#include "server/coach/numbers.hpp"

#include <array>
#include <cctype>
#include <string_view>

namespace perlune::coach {
namespace {

struct Word {
  std::string_view w;
  int value;
  bool ordinal;
};

// The size must match the entries, because a spare one would have an empty word and match an empty
// token.
constexpr std::array<Word, 56> kWords = {{
    {"zero", 0, false},       {"one", 1, false},        {"two", 2, false},
    {"three", 3, false},      {"four", 4, false},       {"five", 5, false},
    {"six", 6, false},        {"seven", 7, false},      {"eight", 8, false},
    {"nine", 9, false},       {"ten", 10, false},       {"eleven", 11, false},
    {"twelve", 12, false},    {"thirteen", 13, false},  {"fourteen", 14, false},
    {"fifteen", 15, false},   {"sixteen", 16, false},   {"seventeen", 17, false},
    {"eighteen", 18, false},  {"nineteen", 19, false},  {"twenty", 20, false},
    {"thirty", 30, false},    {"forty", 40, false},     {"fifty", 50, false},
    {"sixty", 60, false},     {"seventy", 70, false},   {"eighty", 80, false},
    {"ninety", 90, false},    {"first", 1, true},       {"second", 2, true},
    {"third", 3, true},       {"fourth", 4, true},      {"fifth", 5, true},
    {"sixth", 6, true},       {"seventh", 7, true},     {"eighth", 8, true},
    {"ninth", 9, true},       {"tenth", 10, true},      {"eleventh", 11, true},
    {"twelfth", 12, true},    {"thirteenth", 13, true}, {"fourteenth", 14, true},
    {"fifteenth", 15, true},  {"sixteenth", 16, true},  {"seventeenth", 17, true},
    {"eighteenth", 18, true}, {"nineteenth", 19, true}, {"twentieth", 20, true},
    {"thirtieth", 30, true},  {"fortieth", 40, true},   {"fiftieth", 50, true},
    {"sixtieth", 60, true},   {"seventieth", 70, true}, {"eightieth", 80, true},
    {"ninetieth", 90, true},  {"hundred", 100, false},
}};

const Word* word_of(std::string_view w) {
  for (const auto& x : kWords) {
    if (x.w == w) return &x;
  }
  return nullptr;
}

// "15", "15th", "1st", "2nd", "3rd".
std::optional<NumberWord> digits(std::string_view w, std::size_t next) {
  std::size_t k = 0;
  while (k < w.size() && std::isdigit(static_cast<unsigned char>(w[k]))) ++k;
  // Four digits at most keep v at 9999 or less, so it cannot overflow; "12345" is not read as a
  // number.
  if (k == 0 || k > 4) return std::nullopt;
  std::string_view rest = w.substr(k);
  bool ordinal = rest == "st" || rest == "nd" || rest == "rd" || rest == "th";
  if (!rest.empty() && !ordinal) return std::nullopt;
  int v = 0;
  for (std::size_t j = 0; j < k; ++j) v = v * 10 + (w[j] - '0');
  return NumberWord{v, ordinal, next};
}

}  // namespace

std::optional<NumberWord> read_number(const Tokens& tokens, std::size_t i) {
  // An index past the end is allowed, so a caller can pass the previous result's next without
  // checking it.
  if (i >= tokens.size()) return std::nullopt;
  const std::string& w = tokens[i].w;
  if (auto d = digits(w, i + 1)) return d;
  // "twenty-one" arrives as one token.
  if (auto dash = w.find('-'); dash != std::string::npos) {
    const Word* tens = word_of(std::string_view(w).substr(0, dash));
    const Word* unit = word_of(std::string_view(w).substr(dash + 1));
    // "twenty-first" gives 20 + 1 = 21 and takes ordinal from the unit. "one-two" is refused
    // because 1 is below 20, and a word missing from the table leaves a null pointer, tested
    // first.
    if (tens && unit && !tens->ordinal && tens->value >= 20 && tens->value % 10 == 0 &&
        unit->value >= 1 && unit->value <= 9) {
      return NumberWord{tens->value + unit->value, unit->ordinal, i + 1};
    }
    return std::nullopt;
  }
  const Word* first = word_of(w);
  // "hundred" on its own is not read as a number.
  if (first == nullptr || first->value == 100) return std::nullopt;
  NumberWord n{first->value, first->ordinal, i + 1};
  // A cardinal ten looks one token ahead: "twenty", "first" gives 21, ordinal, with next at i + 2.
  // In "twenty", "ten" the second word is no unit, so the result stays 20 with next at i + 1. An
  // ordinal such as "twentieth" already ends the number and joins nothing.
  if (!first->ordinal && first->value >= 20 && first->value % 10 == 0 && i + 1 < tokens.size()) {
    const Word* unit = word_of(tokens[i + 1].w);
    if (unit && unit->value >= 1 && unit->value <= 9) {
      n = NumberWord{first->value + unit->value, unit->ordinal, i + 2};
    }
  }
  return n;
}

}  // namespace perlune::coach
