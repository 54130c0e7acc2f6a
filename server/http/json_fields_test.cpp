#include "server/http/json_fields.hpp"

#include <gtest/gtest.h>

namespace perlune::server::http {
namespace {

int status_of(const std::function<void()>& fn) {
  try {
    fn();
  } catch (const HttpError& e) {
    return e.status();
  }
  return 0;
}

TEST(JsonFields, WrongTypesAndMissingMembersAnswer422) {
  Json body = {{"title", 5}, {"flag", "yes"}, {"n", 1.5}, {"status", "archived"}, {"blank", "  "}};
  Fields f(body);
  EXPECT_EQ(status_of([&] { (void)f.required_string("title", 10); }), 422);
  EXPECT_EQ(status_of([&] { (void)f.required_string("missing", 10); }), 422);
  EXPECT_EQ(status_of([&] { (void)f.required_string("blank", 10); }), 422);
  EXPECT_EQ(status_of([&] { (void)f.required_bool("flag"); }), 422);
  EXPECT_EQ(status_of([&] { (void)f.required_int("n", 0, 10); }), 422);
  EXPECT_EQ(status_of([&] { (void)f.optional_enum("status", {"pending", "done"}); }), 422);
  EXPECT_EQ(f.optional_enum("absent", {"pending"}), std::nullopt);
}

TEST(JsonFields, LengthIsCountedInCharacters) {
  Json body = {{"t", "\xC3\xA9\xC3\xA9\xC3\xA9"}};  // three two-byte characters
  Fields f(body);
  EXPECT_EQ(f.required_string("t", 3), "\xC3\xA9\xC3\xA9\xC3\xA9");
  EXPECT_EQ(status_of([&] { (void)f.required_string("t", 2); }), 422);
  EXPECT_EQ(truncate_utf8("\xC3\xA9\xC3\xA9\xC3\xA9", 2), "\xC3\xA9\xC3\xA9");
}

TEST(JsonFields, NullableMembersTellAbsentFromNull) {
  Json body = {{"a", nullptr}, {"b", " x "}, {"c", "   "}};
  Fields f(body);
  auto a = f.nullable_string("a", 10), b = f.nullable_string("b", 10),
       c = f.nullable_string("c", 10), d = f.nullable_string("d", 10);
  EXPECT_TRUE(a.present && !a.value);
  EXPECT_TRUE(b.present && b.value == "x");
  EXPECT_TRUE(c.present && !c.value);
  EXPECT_FALSE(d.present);
}

TEST(JsonFields, Dates) {
  struct Case {
    std::string text;
    bool date_ok;
  } cases[] = {{"2026-02-28", true},  {"2024-02-29", true}, {"2026-02-29", false},
               {"2026-13-01", false}, {"26-01-01", false},  {"2026-1-01", false}};
  for (const auto& c : cases) EXPECT_EQ(valid_date(c.text), c.date_ok) << c.text;

  std::string out;
  EXPECT_TRUE(parse_iso_datetime("2026-03-01T10:00:00Z", out));
  EXPECT_EQ(out, "2026-03-01T10:00:00.000Z");
  EXPECT_TRUE(parse_iso_datetime("2026-03-01T01:30:00.25+02:00", out));
  EXPECT_EQ(out, "2026-02-28T23:30:00.250Z");
  EXPECT_FALSE(parse_iso_datetime("2026-03-01T10:00:00", out));  // no zone
  EXPECT_FALSE(parse_iso_datetime("yesterday", out));
  for (const char* offset : {"+99:99", "+24:00", "-05:60"}) {
    EXPECT_FALSE(parse_iso_datetime(std::string("2026-03-01T10:00:00") + offset, out)) << offset;
  }
  EXPECT_TRUE(parse_iso_datetime("2026-03-01T10:00:00-23:59", out));
}

}  // namespace
}  // namespace perlune::server::http
