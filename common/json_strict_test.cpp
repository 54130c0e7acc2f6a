/*
 * Table tests for the bounded JSON reader and the strict object reader. They probe both sides of
 * the nesting limit, and use input deep enough to overflow a stack if a tree were built from it.
 */
#include "common/json_strict.hpp"

#include <string>

#include <gtest/gtest.h>

namespace perlune {
namespace {

// Repeated names count only within one object. Valid JSON that is not an object, such as [] or 1,
// is refused as well.
TEST(ParseStrictObject, Table) {
  struct Case {
    const char* text;
    bool valid;
  };
  const Case cases[] = {
      {"{}", true},
      {" \n{\"a\":1}\t", true},
      {"{\"a\":{\"b\":1},\"b\":2}", true},  // same key at different levels is fine
      {"{\"a\":1,\"a\":1}", false},
      {"{\"a\":{\"b\":1,\"b\":2}}", false},
      {"{\"a\":1} 2", false},
      {"[]", false},
      {"1", false},
      {"", false},
      {"{\"a\":}", false},
      {"{\"a\":1}\n\n", true},
  };
  for (const auto& c : cases) EXPECT_EQ(parse_strict_object(c.text).has_value(), c.valid) << c.text;
}

// nested(2) gives "[[1]]".
std::string nested(std::size_t levels, const std::string& inner = "1") {
  return std::string(levels, '[') + inner + std::string(levels, ']');
}

TEST(ParseBounded, NestingIsBoundedWhileParsing) {
  struct Case {
    std::string text;
    bool valid;
  };
  // The outer object is a level of its own: 63 arrays inside it make 64 and pass, 64 make 65 and
  // fail.
  const Case cases[] = {
      {"1", true},
      {"\"text\"", true},
      {nested(64), true},
      {nested(65), false},
      {"{\"a\":" + nested(63) + "}", true},
      {"{\"a\":" + nested(64) + "}", false},
      // A megabyte of brackets is refused, not built (and not a crash).
      {nested(500000), false},
      {"{\"a\":[{\"b\":" + nested(500000) + "}]}", false},
      {"[1] 2", false},
      {"[1", false},
  };
  for (const auto& c : cases)
    EXPECT_EQ(parse_bounded(c.text).has_value(), c.valid) << c.text.substr(0, 80);
  // A limit given by the caller replaces the default of 64.
  EXPECT_TRUE(parse_bounded(nested(3), 3).has_value());
  EXPECT_FALSE(parse_bounded(nested(4), 3).has_value());
}

// The strict reader must keep the same bound while it tracks names.
TEST(ParseStrictObject, DeepDocumentsAreInvalid) {
  EXPECT_TRUE(parse_strict_object("{\"a\":" + nested(63) + "}").has_value());
  EXPECT_FALSE(parse_strict_object("{\"a\":" + nested(64) + "}").has_value());
  EXPECT_FALSE(parse_strict_object("{\"a\":" + nested(500000) + "}").has_value());
}

}  // namespace
}  // namespace perlune
