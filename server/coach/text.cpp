/*
 * Small string helpers that work byte by byte and hold no state: trimming, space collapsing, UTF-8
 * cutting and filtering, Markdown escaping and status names. Each returns a new string and leaves
 * its argument's source alone.
 */
#include "server/coach/text.hpp"

#include <cctype>

#include "common/text.hpp"

namespace perlune::coach {

std::string lower(std::string_view s) { return ascii_lower(s); }

std::string trim_punct(std::string_view s) {
  // Takes unsigned char because isspace is undefined for the negative values a plain char can
  // hold.
  auto strip = [](unsigned char c) {
    return std::isspace(c) || c == '.' || c == '!' || c == '?' || c == ',' || c == ';' ||
           c == ':' || c == '-' || c == '"' || c == '\'';
  };
  std::size_t b = 0, e = s.size();
  while (b < e && strip(static_cast<unsigned char>(s[b]))) ++b;
  while (e > b && strip(static_cast<unsigned char>(s[e - 1]))) --e;
  return std::string(s.substr(b, e - b));
}

std::string collapse_spaces(std::string_view s) {
  std::string out;
  bool space = false;
  for (char c : s) {
    auto u = static_cast<unsigned char>(c);
    if (std::isspace(u) || u < 0x20 || u == 0x7F) {
      // A space is only noted here and written before the next visible character, so none appears
      // at either end: " a \t b " gives "a b".
      space = !out.empty();
      continue;
    }
    if (space) out.push_back(' ');
    space = false;
    out.push_back(c);
  }
  return out;
}

// Expects valid UTF-8. When it cuts, it removes trailing continuation bytes and then their lead
// byte, so the result can be up to four bytes shorter than max.
std::string cut_utf8(std::string s, std::size_t max) {
  if (s.size() <= max) return s;
  s.resize(max);
  while (!s.empty() && (static_cast<unsigned char>(s.back()) & 0xC0) == 0x80) s.pop_back();
  if (!s.empty() && static_cast<unsigned char>(s.back()) >= 0xC0) s.pop_back();
  return s;
}

std::string valid_utf8(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  std::size_t i = 0;
  while (i < s.size()) {
    auto c = static_cast<unsigned char>(s[i]);
    // The lead byte gives the length; 0 marks a byte that cannot start a sequence.
    std::size_t len = c < 0x80           ? 1
                      : (c >> 5) == 0x6  ? 2
                      : (c >> 4) == 0xE  ? 3
                      : (c >> 3) == 0x1E ? 4
                                         : 0;
    bool ok = len > 0 && i + len <= s.size();
    for (std::size_t k = 1; ok && k < len; ++k) {
      ok = (static_cast<unsigned char>(s[i + k]) & 0xC0) == 0x80;
    }
    if (ok && len == 3) {
      // No UTF-16 surrogates encoded as UTF-8, no overlong forms.
      auto c1 = static_cast<unsigned char>(s[i + 1]);
      ok = !(c == 0xED && c1 >= 0xA0) && !(c == 0xE0 && c1 < 0xA0);
    }
    // 0xC0 and 0xC1 could only spell ASCII in two bytes, which is overlong.
    if (ok && len == 2) ok = c >= 0xC2;
    if (ok && len == 4) {
      auto c1 = static_cast<unsigned char>(s[i + 1]);
      // Rejects overlong forms below U+10000 and values above U+10FFFF.
      ok = c <= 0xF4 && !(c == 0xF0 && c1 < 0x90) && !(c == 0xF4 && c1 >= 0x90);
    }
    if (ok) {
      out.append(s.substr(i, len));
      i += len;
    } else {
      // Skips one byte only, so a good character right after a broken lead byte is kept.
      ++i;
    }
  }
  return out;
}

std::string capitalise(std::string s) {
  if (!s.empty()) s[0] = static_cast<char>(std::toupper(static_cast<unsigned char>(s[0])));
  return s;
}

// Byte-wise escaping is sound for UTF-8, as no byte of a multi-byte character equals an ASCII one.
// Pass raw text: a second call would escape the backslashes again.
std::string md_escape(std::string_view text) {
  std::string out;
  for (char c : text) {
    if (c == '*' || c == '_' || c == '`' || c == '[' || c == ']' || c == '\\' || c == '<' ||
        c == '#' || c == '~' || c == '|') {
      out.push_back('\\');
    }
    out.push_back(c);
  }
  return out;
}

std::string bold(std::string_view title) { return "**" + md_escape(title) + "**"; }

std::string status_label(std::string_view status) {
  if (status == "pending") return "To-Do";
  if (status == "in_progress") return "In Progress";
  if (status == "blocked") return "Blocked";
  if (status == "done") return "Done";
  if (status == "dropped") return "Dropped";
  // An unknown status is shown as it came.
  return std::string(status);
}

}  // namespace perlune::coach
