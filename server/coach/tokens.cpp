/*
 * Turns a message into lower-cased tokens that remember their byte range, and turns token ranges
 * back into the words as typed. normalise_text comes first, because tokenise knows only straight
 * quotes and spaced ASCII dashes. The offsets then point into that normalised string, so the same
 * string must be given to span_text. Contractions and shorthands are expanded in the tokens only;
 * the text keeps its own spelling.
 */
#include "server/coach/tokens.hpp"

#include <algorithm>
#include <array>
#include <cctype>
#include <utility>

#include "server/coach/text.hpp"

namespace perlune::coach {
namespace {

// Moves past each insertion, so a replacement that contains the searched text is not replaced
// again. The searched text must not be empty, or the loop would not end.
std::string replace_all(std::string s, std::string_view from, std::string_view to) {
  for (std::size_t pos = 0; (pos = s.find(from, pos)) != std::string::npos; pos += to.size()) {
    s.replace(pos, from.size(), to);
  }
  return s;
}

// One word as typed and the one to three words it stands for; unused slots are empty and end the
// copy in tokenise.
struct Expansion {
  std::string_view word;
  std::array<std::string_view, 3> into;
};

// Contractions (with and without the apostrophe, as recognisers write them)
// and shorthands people type.
constexpr std::array<Expansion, 73> kExpansions = {{
    {"i'm", {"i", "am"}},
    {"im", {"i", "am"}},
    {"i've", {"i", "have"}},
    {"ive", {"i", "have"}},
    {"i'll", {"i", "will"}},
    {"i'd", {"i", "would"}},
    {"let's", {"let", "us"}},
    {"lets", {"let", "us"}},
    {"what's", {"what", "is"}},
    {"whats", {"what", "is"}},
    {"it's", {"it", "is"}},
    {"that's", {"that", "is"}},
    {"thats", {"that", "is"}},
    {"there's", {"there", "is"}},
    {"where's", {"where", "is"}},
    {"how's", {"how", "is"}},
    {"who's", {"who", "is"}},
    {"don't", {"do", "not"}},
    {"dont", {"do", "not"}},
    {"doesn't", {"does", "not"}},
    {"didn't", {"did", "not"}},
    {"didnt", {"did", "not"}},
    {"can't", {"can", "not"}},
    {"cant", {"can", "not"}},
    {"cannot", {"can", "not"}},
    {"won't", {"will", "not"}},
    {"wont", {"will", "not"}},
    {"isn't", {"is", "not"}},
    {"aren't", {"are", "not"}},
    {"isnt", {"is", "not"}},
    {"arent", {"are", "not"}},
    {"wasnt", {"was", "not"}},
    {"werent", {"were", "not"}},
    {"doesnt", {"does", "not"}},
    {"hasnt", {"has", "not"}},
    {"havent", {"have", "not"}},
    {"shouldnt", {"should", "not"}},
    {"wouldnt", {"would", "not"}},
    {"haven't", {"have", "not"}},
    {"hasn't", {"has", "not"}},
    {"wasn't", {"was", "not"}},
    {"shouldn't", {"should", "not"}},
    {"we're", {"we", "are"}},
    {"you're", {"you", "are"}},
    {"they're", {"they", "are"}},
    {"we've", {"we", "have"}},
    {"we'll", {"we", "will"}},
    {"wanna", {"want", "to"}},
    {"gotta", {"got", "to"}},
    {"gonna", {"going", "to"}},
    {"hafta", {"have", "to"}},
    {"tmrw", {"tomorrow"}},
    {"tmr", {"tomorrow"}},
    {"tmrow", {"tomorrow"}},
    {"tomorow", {"tomorrow"}},
    {"tommorow", {"tomorrow"}},
    {"tommorrow", {"tomorrow"}},
    {"2morrow", {"tomorrow"}},
    {"tonite", {"tonight"}},
    {"pls", {"please"}},
    {"plz", {"please"}},
    {"thx", {"thanks"}},
    {"u", {"you"}},
    {"to-do", {"todo"}},
    {"to-dos", {"todos"}},
    {"okay", {"ok"}},
    {"alright", {"ok"}},
    {"wed", {"wednesday"}},
    {"tsak", {"task"}},
    {"taks", {"task"}},
    {"tomorro", {"tomorrow"}},
    {"tomrrow", {"tomorrow"}},
    {"2day", {"today"}},
}};

// Hesitations a recogniser writes down; they never carry meaning.
bool is_hesitation(std::string_view w) {
  return w == "um" || w == "umm" || w == "uh" || w == "uhh" || w == "er" || w == "erm" ||
         w == "hmm" || w == "mm" || w == "ah";
}

// Any byte from 0x80 up counts as part of a word, which keeps accented letters whole. It would
// also glue words around a long dash, so normalise_text has to replace those first.
bool word_byte(unsigned char c) { return std::isalnum(c) || c >= 0x80 || c == '&' || c == '+'; }

// Short forms written with a dot: month and weekday names, and the titles of
// holiday names ("St. Patrick's Day").
bool date_short_form(std::string_view w) {
  // "may" is missing because it is a full name with no dotted form; dot_belongs tests for it
  // separately.
  static constexpr std::array<std::string_view, 23> forms = {
      "jan", "feb", "mar",  "apr", "jun",  "jul", "aug",  "sep",   "sept", "oct", "nov", "dec",
      "mon", "tue", "tues", "wed", "weds", "thu", "thur", "thurs", "fri",  "sat", "sun"};
  return std::find(forms.begin(), forms.end(), w) != forms.end();
}

// Whether the dot after a short form belongs to it rather than ending a
// sentence: nothing after it, a comma, a digit or a word in lower case, or a
// date word in capitals ("Fri. Dec. 25").
bool dot_belongs(const std::string& text, std::size_t dot) {
  // "Mar. 4" keeps the dot with the month, while in "by Fri. Then call" the capital of "Then"
  // makes it a full stop.
  std::size_t k = dot + 1;
  if (k >= text.size()) return true;
  unsigned char c = static_cast<unsigned char>(text[k]);
  if (c == ',' || c == ')') return true;
  if (c != ' ' || k + 1 >= text.size()) return false;
  unsigned char d = static_cast<unsigned char>(text[k + 1]);
  if (std::isdigit(d) || std::islower(d)) return true;
  if (!std::isupper(d)) return false;
  // Three letters are enough to know full names as well: "December" is tested as "dec".
  std::string next = lower(std::string_view(text).substr(k + 1, 3));
  return date_short_form(next) || next == "may";
}

}  // namespace

std::string normalise_text(std::string_view message) {
  std::string s(message);
  s = replace_all(s, "\xE2\x80\x99", "'");    // ’
  s = replace_all(s, "\xE2\x80\x98", "'");    // ‘
  s = replace_all(s, "\xE2\x80\x9C", "\"");   // “
  s = replace_all(s, "\xE2\x80\x9D", "\"");   // ”
  s = replace_all(s, "\xE2\x80\x94", " - ");  // —
  s = replace_all(s, "\xE2\x80\x93", " - ");  // –
  s = replace_all(s, "\xE2\x80\xA6", "...");  // …
  s = replace_all(s, "`", "'");
  // Comes last because the dash replacements add spaces: "a — b" turns into "a  -  b" and is then
  // reduced to "a - b".
  return collapse_spaces(s);
}

bool is_punct(const Token& t) {
  return t.w == "," || t.w == ";" || t.w == "." || t.w == "!" || t.w == "?" || t.w == ":" ||
         t.w == "-";
}

// Goes through the text once. Quotes, brackets and other signs without a rule below produce no
// token, but they stay in the text between the offsets.
Tokens tokenise(const std::string& text) {
  Tokens out;
  std::size_t i = 0;
  const std::size_t n = text.size();
  // Reads as 0 outside the text, so the lookups ahead need no bounds checks.
  auto at = [&](std::size_t k) -> unsigned char {
    return k < n ? static_cast<unsigned char>(text[k]) : 0;
  };
  while (i < n) {
    unsigned char c = at(i);
    if (word_byte(c)) {
      std::size_t b = i;
      while (i < n) {
        unsigned char d = at(i);
        if (word_byte(d)) {
          ++i;
          continue;
        }
        // Inside a word: apostrophes and hyphens between letters; / . - : between digits.
        bool inner_letter = (d == '\'' || d == '-') && word_byte(at(i + 1)) && i > b;
        // Keeps "3:15" and "3/4" as one token each, while the colon in "urgent: call" ends the
        // word.
        bool inner_digit = (d == '/' || d == '.' || d == '-' || d == ':') &&
                           std::isdigit(at(i - 1)) && std::isdigit(at(i + 1));
        if (inner_letter || inner_digit) {
          ++i;
          continue;
        }
        // "14.3." keeps its closing dot when it follows a dotted number.
        if (d == '.' && std::isdigit(at(i - 1)) && text.find('.', b) < i) {
          // The search finds an earlier dot within the same word. In a plain "14." the first dot
          // is this one, so it is left to become a full stop.
          ++i;
        }
        break;
      }
      Token t{lower(std::string_view(text).substr(b, i - b)), b, i};
      // Leaves a gap in the byte ranges, not in the text: "buy um milk" has two tokens, yet
      // span_text over both still returns "um" between them.
      if (is_hesitation(t.w)) continue;
      // "a.m." and "p.m." are one word.
      if ((t.w == "a" || t.w == "p") && at(i) == '.' && (at(i + 1) == 'm' || at(i + 1) == 'M') &&
          !word_byte(at(i + 2))) {
        i += 2;
        // The closing dot is optional, and the token reads "a.m." or "p.m." either way. Before a
        // capitalised word that is no date, the dot is left to end the sentence.
        if (at(i) == '.' && dot_belongs(text, i)) ++i;
        out.push_back(Token{t.w + ".m.", b, i});
        continue;
      }
      // "Fri.", "Mar.", "St.": the dot of a short form is no full stop.
      if (at(i) == '.' &&
          ((date_short_form(t.w) && dot_belongs(text, i)) ||
           ((t.w == "st" || t.w == "jr") && at(i + 1) == ' ' && std::isalpha(at(i + 2))))) {
        ++i;
        t.end = i;
        // Other short forms carry their dot in the token, as "fri.". "wed" must stay bare, or the
        // lookup in kExpansions would miss it.
        if (t.w != "wed") t.w += '.';  // "wed" is spelled out below
      }
      bool expanded = false;
      for (const auto& e : kExpansions) {
        if (t.w != e.word) continue;
        for (std::size_t k = 0; k < e.into.size() && !e.into[k].empty(); ++k) {
          // The first word takes the whole typed range and the others an empty one at its end.
          // "don't" at 0 to 5 becomes "do" 0 to 5 and "not" 5 to 5, so a span over both gives
          // "don't" once.
          out.push_back(Token{std::string(e.into[k]), k == 0 ? b : i, i});
        }
        expanded = true;
        break;
      }
      if (!expanded) out.push_back(std::move(t));
      continue;
    }
    if (c == ',' || c == ';' || c == '.' || c == '!' || c == '?' || c == ':') {
      // Collapse "..." and "?!" into one mark.
      if (out.empty() || !is_punct(out.back()) || out.back().end != i) {
        out.push_back(Token{std::string(1, static_cast<char>(c)), i, i + 1});
      } else {
        // Only touching marks merge, and the first one names the token: "?!" is a "?" two bytes
        // long, while "? !" stays two tokens.
        out.back().end = i + 1;
      }
    } else if (c == '-' && (i == 0 || at(i - 1) == ' ') && at(i + 1) == ' ') {
      // A hyphen is a token only with a space after it and a space or the start of the text before
      // it.
      out.push_back(Token{"-", i, i + 1});
    }
    ++i;
  }
  return out;
}

std::string span_text(const std::string& text, const Tokens& tokens, std::size_t from,
                      std::size_t to) {
  // An empty or out-of-range request gives an empty string, and an end that is too large is
  // clamped.
  if (from >= to || from >= tokens.size()) return "";
  to = std::min(to, tokens.size());
  std::size_t b = tokens[from].begin, e = tokens[to - 1].end;
  for (std::size_t k = from; k < to; ++k) e = std::max(e, tokens[k].end);
  // A closing bracket belongs to the words before it ("[link](x)").
  while (e < text.size() && (text[e] == ')' || text[e] == ']')) ++e;
  // Happens for a span holding only the later words of an expanded contraction, whose ranges are
  // empty.
  if (e <= b) return "";
  return trim_punct(std::string_view(text).substr(b, e - b));
}

}  // namespace perlune::coach
