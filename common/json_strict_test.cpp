#include "common/json_strict.hpp"

#include <gtest/gtest.h>

namespace perlune {
namespace {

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

}  // namespace
}  // namespace perlune
