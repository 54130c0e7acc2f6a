#include "common/text.hpp"

#include <gtest/gtest.h>

namespace perlune {
namespace {

const std::string r = "\xEF\xBF\xBD";

TEST(AsciiLower, ChangesOnlyAsciiLetters) {
  struct Case {
    std::string in;
    std::string out;
  };
  const Case cases[] = {
      {"", ""},
      {"HTTPS://Example.COM", "https://example.com"},
      {"already lower 123", "already lower 123"},
      {"@[`{", "@[`{"},                // the bytes around A-Z and a-z
      {"CAF\xC3\x89", "caf\xC3\x89"},  // É stays as it is
      {"\xC0\xDE", "\xC0\xDE"},        // Latin-1 capitals are not ASCII
      {std::string("A\0B", 3), std::string("a\0b", 3)},
  };
  for (const auto& c : cases) EXPECT_EQ(ascii_lower(c.in), c.out) << c.in;
}

TEST(RepairUtf8, KeepsValidTextAndReplacesInvalidPartsByPolicy) {
  struct Case {
    std::string in;
    std::string each_byte;
    std::string each_sequence;
  };
  const Case cases[] = {
      {"", "", ""},
      {"plain", "plain", "plain"},
      {"Caf\xC3\xA9 \xE2\x80\x94 \xF0\x9F\x93\x9D", "Caf\xC3\xA9 \xE2\x80\x94 \xF0\x9F\x93\x9D",
       "Caf\xC3\xA9 \xE2\x80\x94 \xF0\x9F\x93\x9D"},
      {"a\xFFz", "a" + r + "z", "a" + r + "z"},
      {"cut \xE2\x80", "cut " + r + r, "cut " + r},  // truncated at the end
      {"\xE2\x82z", r + r + "z", r + "z"},           // truncated in the middle
      {"\xF0\x9F\x93", r + r + r, r},
      {"\xC0\xAF", r + r, r + r},                          // overlong slash
      {"\xE0\x80\xAF", r + r + r, r + r + r},              // overlong in three bytes
      {"\xED\xA0\x80", r + r + r, r + r + r},              // surrogate
      {"\xF4\x90\x80\x80", r + r + r + r, r + r + r + r},  // above U+10FFFF
      {"\x80", r, r},                                      // a lone continuation byte
      {"\xF5\x80", r + r, r + r},                          // never a lead byte
  };
  for (const auto& c : cases) {
    EXPECT_EQ(repair_utf8(c.in, Utf8Repair::each_byte), c.each_byte) << c.in;
    EXPECT_EQ(repair_utf8(c.in, Utf8Repair::each_sequence), c.each_sequence) << c.in;
    // What comes out is valid, and valid text comes out unchanged.
    EXPECT_TRUE(is_valid_utf8(c.each_sequence)) << c.in;
    EXPECT_EQ(is_valid_utf8(c.in), c.in == c.each_byte) << c.in;
  }
}

}  // namespace
}  // namespace perlune
