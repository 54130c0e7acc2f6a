#pragma once
// Small text helpers the three programs share.
#include <string>
#include <string_view>

namespace perlune {

// ASCII letters to lower case; every other byte (UTF-8 letters included) is
// kept, so the result never depends on the process's locale.
std::string ascii_lower(std::string_view text);

// How repair_utf8 replaces bytes that are not valid UTF-8.
enum class Utf8Repair {
  // One U+FFFD for each invalid byte.
  each_byte,
  // One U+FFFD for each broken sequence: a lead byte with the continuation
  // bytes that still fit it (the W3C/Unicode "maximal subpart" practice).
  each_sequence,
};

// Valid UTF-8 with every invalid part replaced by U+FFFD; overlong forms,
// surrogates and code points above U+10FFFF are invalid.
std::string repair_utf8(std::string_view bytes, Utf8Repair how);

// True when every byte belongs to a valid UTF-8 sequence.
bool is_valid_utf8(std::string_view bytes);

}  // namespace perlune
