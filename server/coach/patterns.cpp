/*
 * Turns a phrase pattern into a flat list of elements once, in the constructor, and then fits that
 * list to a token range by recursion. Fixed words take as many tokens as the choice has words, an
 * optional group may also take none, and a slot tries growing lengths until the rest fits. One
 * match call shares its captures and its step budget by reference through all the recursion, while
 * the elements stay unchanged.
 */
#include "server/coach/patterns.hpp"

#include "server/coach/matching.hpp"

namespace perlune::coach {
namespace {

std::vector<std::string> words_of(std::string_view s) {
  std::vector<std::string> out;
  std::string cur;
  for (char c : s) {
    if (c == ' ') {
      if (!cur.empty()) out.push_back(cur);
      cur.clear();
    } else {
      cur.push_back(c);
    }
  }
  if (!cur.empty()) out.push_back(cur);
  return out;
}

// A bar at the end or two in a row gives an empty choice, which match_from fits without taking a
// token.
std::vector<std::vector<std::string>> choices_of(std::string_view inner) {
  std::vector<std::vector<std::string>> out;
  std::size_t start = 0;
  while (true) {
    std::size_t bar = inner.find('|', start);
    out.push_back(
        words_of(inner.substr(start, bar == std::string_view::npos ? inner.npos : bar - start)));
    if (bar == std::string_view::npos) break;
    start = bar + 1;
  }
  return out;
}

// Longer fixed words forgive one typo ("finsihed", "remnd"), keeping the first letter.
bool same_word(const std::string& said, const std::string& fixed) {
  if (said == fixed) return true;
  // "the okrs are blocked" reads as "is blocked".
  if ((fixed == "is" && said == "are") || (fixed == "was" && said == "were")) return true;
  // A five-letter word with one letter lost has four, hence the two limits; shorter fixed words
  // such as "add" must be said exactly.
  if (fixed.size() < 5 || said.size() < 4 || said[0] != fixed[0]) return false;
  std::size_t longest = std::max(said.size(), fixed.size());
  std::size_t shortest = std::min(said.size(), fixed.size());
  return longest - shortest <= 1 && edit_distance(said, fixed) <= 1;
}

}  // namespace

Pattern::Pattern(std::string_view text) {
  std::size_t i = 0;
  while (i < text.size()) {
    char c = text[i];
    if (c == ' ') {
      ++i;
      continue;
    }
    Element e;
    if (c == '(' || c == '[') {
      char close = c == '(' ? ')' : ']';
      std::size_t end = text.find(close, i);
      // An unclosed bracket runs to the end of the text; i then lands past the size, which ends
      // the loop.
      if (end == std::string_view::npos) end = text.size();
      e.kind = c == '(' ? Element::Kind::words : Element::Kind::optional;
      e.choices = choices_of(text.substr(i + 1, end - i - 1));
      i = end + 1;
    } else if (c == '{') {
      std::size_t end = text.find('}', i);
      if (end == std::string_view::npos) end = text.size();
      e.kind = Element::Kind::slot;
      e.name = std::string(text.substr(i + 1, end - i - 1));
      if (e.name.ends_with('?')) {
        e.name.pop_back();
        e.may_be_empty = true;
      }
      i = end + 1;
    } else {
      std::size_t end = text.find(' ', i);
      if (end == std::string_view::npos) end = text.size();
      e.kind = Element::Kind::words;
      e.choices = {{std::string(text.substr(i, end - i))}};
      i = end;
    }
    elements_.push_back(std::move(e));
  }
}

std::vector<std::string> Pattern::words() const {
  std::vector<std::string> out;
  for (const auto& e : elements_) {
    for (const auto& choice : e.choices) out.insert(out.end(), choice.begin(), choice.end());
  }
  return out;
}

std::optional<Captures> Pattern::match(const Tokens& tokens, std::size_t from,
                                       std::size_t to) const {
  Captures captures;
  int budget = 20000;  // steps; a pathological clause gives up rather than spin
  if (match_from(tokens, 0, from, std::min(to, tokens.size()), captures, budget)) return captures;
  return std::nullopt;
}

bool Pattern::match_from(const Tokens& tokens, std::size_t element, std::size_t at, std::size_t to,
                         Captures& captures, int& budget) const {
  // The budget counts calls over all branches together; once it is spent, the branches still open
  // fail and match returns nothing.
  if (--budget < 0) return false;
  if (element == elements_.size()) return at == to;
  const Element& e = elements_[element];
  if (e.kind == Element::Kind::slot) {
    // Shortest first, so fixed words after a slot bind to their first use.
    std::size_t min_len = e.may_be_empty ? 0 : 1;
    for (std::size_t end = at + min_len; end <= to; ++end) {
      // "move {task} to {rest}" on "move talk to sam to friday" gives task "talk" and rest "sam to
      // friday": rest grows until it reaches the end.
      captures[e.name] = Span{at, end};
      if (match_from(tokens, element + 1, end, to, captures, budget)) return true;
    }
    captures.erase(e.name);
    return false;
  }
  for (const auto& choice : e.choices) {
    if (at + choice.size() > to) continue;
    bool same = true;
    for (std::size_t k = 0; k < choice.size() && same; ++k)
      same = same_word(tokens[at + k].w, choice[k]);
    if (same && match_from(tokens, element + 1, at + choice.size(), to, captures, budget))
      return true;
  }
  if (e.kind == Element::Kind::optional) {
    // Tried after the choices, so an optional word that is there is taken before it is left for a
    // slot.
    return match_from(tokens, element + 1, at, to, captures, budget);
  }
  return false;
}

}  // namespace perlune::coach
