#include "common/text.hpp"

#include <cstddef>

namespace perlune {
namespace {

constexpr std::string_view kReplacement = "\xEF\xBF\xBD";

struct Sequence {
  std::size_t length;  // bytes that belong to it (at least 1)
  bool complete;       // a whole, valid character
};

// The sequence starting at `i`: a valid character, or the longest start of
// one (a lead byte and the continuation bytes that fit it) that breaks off.
Sequence sequence_at(std::string_view bytes, std::size_t i) {
  const auto byte = [&](std::size_t k) { return static_cast<unsigned char>(bytes[k]); };
  const unsigned char b = byte(i);
  if (b < 0x80) return {1, true};
  std::size_t len = 0;
  unsigned char lo = 0x80, hi = 0xBF;  // allowed range of the second byte
  if (b >= 0xC2 && b <= 0xDF) {
    len = 2;
  } else if (b >= 0xE0 && b <= 0xEF) {
    len = 3;
    if (b == 0xE0) lo = 0xA0;  // no overlong forms
    if (b == 0xED) hi = 0x9F;  // no surrogates
  } else if (b >= 0xF0 && b <= 0xF4) {
    len = 4;
    if (b == 0xF0) lo = 0x90;  // no overlong forms
    if (b == 0xF4) hi = 0x8F;  // nothing above U+10FFFF
  }
  if (len == 0) return {1, false};
  std::size_t k = 1;
  while (k < len && i + k < bytes.size()) {
    const unsigned char c = byte(i + k);
    if (c < (k == 1 ? lo : 0x80) || c > (k == 1 ? hi : 0xBF)) break;
    ++k;
  }
  return {k, k == len};
}

}  // namespace

std::string ascii_lower(std::string_view text) {
  std::string out(text);
  for (char& c : out)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return out;
}

std::string repair_utf8(std::string_view bytes, Utf8Repair how) {
  std::string out;
  out.reserve(bytes.size());
  for (std::size_t i = 0; i < bytes.size();) {
    const Sequence s = sequence_at(bytes, i);
    if (s.complete) {
      out.append(bytes.substr(i, s.length));
      i += s.length;
    } else {
      out += kReplacement;
      i += how == Utf8Repair::each_sequence ? s.length : 1;
    }
  }
  return out;
}

bool is_valid_utf8(std::string_view bytes) {
  for (std::size_t i = 0; i < bytes.size();) {
    const Sequence s = sequence_at(bytes, i);
    if (!s.complete) return false;
    i += s.length;
  }
  return true;
}

}  // namespace perlune
