#include "common/wildcard.hpp"

#include <algorithm>
#include <string>

#include "common/text.hpp"

namespace perlune {

bool wildcard_match(std::string_view pattern_in, std::string_view text_in) {
  const std::string pattern = ascii_lower(pattern_in);
  const std::string text = ascii_lower(text_in);
  std::size_t star = pattern.find('*');
  if (star == std::string::npos) return pattern == text;
  // The piece before the first star anchors the start, the one after the
  // last star the end; the leftmost fit of each middle piece is always safe.
  std::string_view head(pattern.data(), star);
  std::size_t last_star = pattern.rfind('*');
  std::string_view tail(pattern.data() + last_star + 1, pattern.size() - last_star - 1);
  if (text.size() < head.size() + tail.size()) return false;
  if (text.compare(0, head.size(), head) != 0) return false;
  if (text.compare(text.size() - tail.size(), tail.size(), tail) != 0) return false;
  std::size_t pos = head.size();
  const std::size_t limit = text.size() - tail.size();
  std::size_t i = star + 1;
  while (i <= last_star) {
    std::size_t next = pattern.find('*', i);
    std::string_view piece(pattern.data() + i, next - i);
    if (!piece.empty()) {
      std::size_t found = text.find(piece, pos);
      if (found == std::string::npos || found + piece.size() > limit) return false;
      pos = found + piece.size();
    }
    i = next + 1;
  }
  return true;
}

}  // namespace perlune
