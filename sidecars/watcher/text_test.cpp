#include "sidecars/watcher/text.hpp"

#include <gtest/gtest.h>

namespace perlune::watcher {
namespace {

TEST(Text, Latin1BecomesUtf8) {
  EXPECT_EQ(latin1_to_utf8("Caf\xE9 na\xEFve"), "Caf\xC3\xA9 na\xC3\xAFve");
  EXPECT_EQ(latin1_to_utf8("ascii"), "ascii");
}

TEST(Text, X11StringsAreUtf8WhenTheyCanBeAndLatin1Otherwise) {
  EXPECT_EQ(x11_string_to_utf8("plain"), "plain");
  EXPECT_EQ(x11_string_to_utf8("plan \xE2\x80\x94 draft"), "plan \xE2\x80\x94 draft");
  EXPECT_EQ(x11_string_to_utf8("Caf\xE9"), "Caf\xC3\xA9");
  EXPECT_EQ(x11_string_to_utf8("\xE9t\xE9 \xE2\x80\x94"),
            "\xC3\xA9t\xC3\xA9 \xC3\xA2\xC2\x80\xC2\x94");
}

TEST(Text, TruncateNeverSplitsACharacter) {
  const std::string s = "ab\xE2\x80\x94";  // "ab—", 5 bytes
  EXPECT_EQ(truncate_utf8(s, 10), s);
  EXPECT_EQ(truncate_utf8(s, 5), s);
  EXPECT_EQ(truncate_utf8(s, 4), "ab");
  EXPECT_EQ(truncate_utf8(s, 3), "ab");
  EXPECT_EQ(truncate_utf8(s, 2), "ab");
  EXPECT_EQ(truncate_utf8(s, 0), "");
}

TEST(Text, CleanTitleMakesOneTrimmedLine) {
  EXPECT_EQ(clean_title("  Inbox\n(3)\t- Mail \r"), "Inbox (3) - Mail");
  EXPECT_EQ(clean_title("\n\t "), "");
  EXPECT_EQ(clean_title("a\x7F"
                        "b"),
            "a b");
}

TEST(Text, Iso8601InUtcWholeSeconds) {
  using namespace std::chrono;
  const auto t =
      sys_days{year{2026} / 12 / 15} + hours{10} + minutes{0} + seconds{7} + milliseconds{900};
  EXPECT_EQ(iso8601_utc(t), "2026-12-15T10:00:07Z");
}

}  // namespace
}  // namespace perlune::watcher
