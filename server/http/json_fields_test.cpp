/*
 * Tests the typed JSON readers and the hand-written JSON text output. The JsonFields tests build
 * small bodies and check the values read or the status thrown. The JsonText tests compare the text
 * writers byte for byte with what the JSON library produces for the same data, using a shared list
 * of awkward strings.
 */
#include "server/http/json_fields.hpp"

#include <gtest/gtest.h>

#include "server/api/serialize.hpp"
#include "server/http/message.hpp"

namespace perlune::server::http {
namespace {

// Returns 0 when nothing is thrown, so input wrongly accepted shows up as 0 against the expected
// 422. Exceptions of other types pass through and fail the test.
int status_of(const std::function<void()>& fn) {
  try {
    fn();
  } catch (const HttpError& e) {
    return e.status();
  }
  return 0;
}

TEST(JsonFields, WrongTypesAndMissingMembersAnswer422) {
  // The explicit length of 3 keeps the NUL inside the string; built from the literal alone it
  // would end after "a".
  Json body = {{"title", 5},           {"flag", "yes"}, {"n", 1.5},
               {"status", "archived"}, {"blank", "  "}, {"nul", std::string("a\0b", 3)}};
  Fields f(body);
  EXPECT_EQ(status_of([&] { (void)f.required_string("nul", 10); }), 422);
  // The nullable reader goes through required_string, so the NUL rule holds there too.
  EXPECT_EQ(status_of([&] { (void)f.nullable_string("nul", 10); }), 422);
  EXPECT_EQ(status_of([&] { (void)f.required_string("title", 10); }), 422);
  EXPECT_EQ(status_of([&] { (void)f.required_string("missing", 10); }), 422);
  EXPECT_EQ(status_of([&] { (void)f.required_string("blank", 10); }), 422);
  EXPECT_EQ(status_of([&] { (void)f.required_bool("flag"); }), 422);
  EXPECT_EQ(status_of([&] { (void)f.required_int("n", 0, 10); }), 422);
  EXPECT_EQ(status_of([&] { (void)f.optional_enum("status", {"pending", "done"}); }), 422);
  // An absent member is no error for an optional reader, whatever words are allowed.
  EXPECT_EQ(f.optional_enum("absent", {"pending"}), std::nullopt);
}

TEST(JsonFields, LengthIsCountedInCharacters) {
  Json body = {{"t", "\xC3\xA9\xC3\xA9\xC3\xA9"}};  // three two-byte characters
  Fields f(body);
  // Six bytes but three characters, so a limit of 3 accepts it and a limit of 2 does not.
  EXPECT_EQ(f.required_string("t", 3), "\xC3\xA9\xC3\xA9\xC3\xA9");
  EXPECT_EQ(status_of([&] { (void)f.required_string("t", 2); }), 422);
  EXPECT_EQ(truncate_utf8("\xC3\xA9\xC3\xA9\xC3\xA9", 2), "\xC3\xA9\xC3\xA9");
}

TEST(JsonFields, NullableMembersTellAbsentFromNull) {
  Json body = {{"a", nullptr}, {"b", " x "}, {"c", "   "}};
  Fields f(body);
  auto a = f.nullable_string("a", 10), b = f.nullable_string("b", 10),
       c = f.nullable_string("c", 10), d = f.nullable_string("d", 10);
  // Null and blank both read as present without a value, while the missing "d" is not present at
  // all.
  EXPECT_TRUE(a.present && !a.value);
  EXPECT_TRUE(b.present && b.value == "x");
  EXPECT_TRUE(c.present && !c.value);
  EXPECT_FALSE(d.present);
}

TEST(JsonFields, Dates) {
  struct Case {
    std::string text;
    // 2024 is a leap year and 2026 is not, so 29 February is real only in the first. The last two
    // cases are refused for their missing digits.
    bool date_ok;
  } cases[] = {{"2026-02-28", true},  {"2024-02-29", true}, {"2026-02-29", false},
               {"2026-13-01", false}, {"26-01-01", false},  {"2026-1-01", false}};
  for (const auto& c : cases) EXPECT_EQ(valid_date(c.text), c.date_ok) << c.text;

  std::string out;
  EXPECT_TRUE(parse_iso_datetime("2026-03-01T10:00:00Z", out));
  EXPECT_EQ(out, "2026-03-01T10:00:00.000Z");
  // Two hours back from 01:30 crosses midnight and the month's end, and the fraction .25 is
  // written out as .250.
  EXPECT_TRUE(parse_iso_datetime("2026-03-01T01:30:00.25+02:00", out));
  EXPECT_EQ(out, "2026-02-28T23:30:00.250Z");
  EXPECT_FALSE(parse_iso_datetime("2026-03-01T10:00:00", out));  // no zone
  EXPECT_FALSE(parse_iso_datetime("yesterday", out));
  // Offsets stop at 23 hours and 59 minutes; the accepted -23:59 below is the edge.
  for (const char* offset : {"+99:99", "+24:00", "-05:60"}) {
    EXPECT_FALSE(parse_iso_datetime(std::string("2026-03-01T10:00:00") + offset, out)) << offset;
  }
  EXPECT_TRUE(parse_iso_datetime("2026-03-01T10:00:00-23:59", out));
}

// Text that stores may hold: plain, quoted, control characters, other
// scripts, and bytes that are not UTF-8 at all.
const std::vector<std::string>& awkward_texts() {
  // Static, so the list is built once and the returned reference stays valid.
  static const std::vector<std::string> texts = {
      "",
      "Plain title 42",
      "say \"hi\" \\ then / leave",
      "tab\there\nnew line\r\b\f",
      std::string("nul\0inside", 10),
      "\x01\x1F\x7F",
      "caf\xC3\xA9 \xE6\x97\xA5\xE6\x9C\xAC \xF0\x9F\x98\x80",
      "broken \xC3 end",
      "\xFF\xFE lone bytes",
      "cut short \xE6\x97",
      "overlong \xC0\xAF",
      "surrogate \xED\xA0\x80",
  };
  return texts;
}

TEST(JsonText, StringsAreWrittenAsTheSerializerWritesThem) {
  for (const auto& text : awkward_texts()) {
    std::string written;
    append_json_string(written, text);
    // The replace handler makes the library substitute bytes that are not UTF-8; its default would
    // throw on the broken texts here.
    EXPECT_EQ(written, Json(text).dump(-1, ' ', false, Json::error_handler_t::replace)) << text;
    // With exceptions turned off, a parse failure comes back as a discarded value that can be
    // tested.
    EXPECT_FALSE(Json::parse(written, nullptr, false).is_discarded()) << written;
  }
  std::string null_written;
  append_json_nullable(null_written, std::nullopt);
  EXPECT_EQ(null_written, "null");
}

TEST(JsonText, TaskListReadsTheSameAsTheTaskDocuments) {
  std::vector<store::Task> tasks;
  EXPECT_EQ(api::tasks_json_text(tasks), "[]");
  for (std::size_t i = 0; i < awkward_texts().size(); ++i) {
    const auto& text = awkward_texts()[i];
    store::Task t;
    t.id = "task-" + std::to_string(i);
    t.user_id = "user";
    t.title = text;
    // The different remainders mix tasks with and without a description, goal and due date, so
    // both the written and the null or missing forms are compared.
    if (i % 2 == 0) t.description = text + " more";
    t.status = i % 3 == 0 ? "done" : "pending";
    t.priority = "high";
    if (i % 3 == 1) t.goal_id = "goal-" + text;
    if (i % 4 == 2) t.due_date = "2026-03-0" + std::to_string(i % 9 + 1);
    t.created_at = "2026-01-01T00:00:0" + std::to_string(i % 10) + "Z";
    t.updated_at = text;
    tasks.push_back(t);
    Json expected = Json::array();
    for (const auto& each : tasks) expected.push_back(api::task_json(each));
    // Checked after each task is added, so lists of one task upwards are covered, including the
    // commas between them. Comparing text rather than parsed values also pins member order and
    // escaping.
    EXPECT_EQ(api::tasks_json_text(tasks), Response::json(200, expected).body)
        << "with " << tasks.size() << " tasks";
  }
}

}  // namespace
}  // namespace perlune::server::http
