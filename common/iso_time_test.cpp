/*
 * Table tests for the two ISO 8601 parsers, pairing accepted spellings with near misses that
 * differ in one detail.
 */
#include "common/iso_time.hpp"

#include <gtest/gtest.h>

#include <string>

namespace perlune::common {
namespace {

using namespace std::chrono;

// February 29 appears in a leap year and in a common one. The other refusals cover a month out of
// range, year 0, a missing zero, trailing text and wrong separators.
TEST(IsoTime, Dates) {
  struct Case {
    std::string text;
    bool ok;
  } cases[] = {{"2026-02-28", true},   {"2024-02-29", true},   {"2026-02-29", false},
               {"2026-13-01", false},  {"0000-01-01", false},  {"2026-1-01", false},
               {"2026-03-06T", false}, {"2026/03/06", false}};
  for (const auto& c : cases) EXPECT_EQ(parse_iso_date(c.text).has_value(), c.ok) << c.text;
  EXPECT_EQ(*parse_iso_date("2024-02-29"), year{2024} / February / 29);
}

// Different spellings must give the same UTC instant. 09:59:60 is read as 09:59:59, one second
// before base.
TEST(IsoTime, TimestampsNameOneInstant) {
  const auto base = sys_days{year{2026} / March / 1} + hours{10};
  struct Case {
    std::string text;
    std::optional<system_clock::time_point> at;
  } cases[] = {
      {"2026-03-01T10:00:00Z", base},
      {"2026-03-01t10:00:00.000z", base},
      {"2026-03-01 12:00:00+02:00", base},
      {"2026-03-01T04:30:00.2509-05:30", base + milliseconds{250}},
      {"2026-03-01T09:59:60Z", base - seconds{1}},
      {"2026-03-01T10:00:00", std::nullopt},
      {"2026-03-01T10:00:00.Z", std::nullopt},
      {"2026-03-01T24:00:00Z", std::nullopt},
      {"2026-03-01T10:00:00+24:00", std::nullopt},
      {"2026-03-01T10:00:00-05:60", std::nullopt},
      {"2026-03-01T10:00:00Zjunk", std::nullopt},
      {"2026-02-30T10:00:00Z", std::nullopt},
  };
  // Optionals compare as a whole, so this one check covers both the right instant and a refusal.
  for (const auto& c : cases) EXPECT_EQ(parse_iso_timestamp(c.text), c.at) << c.text;
}

}  // namespace
}  // namespace perlune::common
