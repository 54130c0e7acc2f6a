#pragma once
// Typed reading of JSON request members. A missing required member, a wrong
// type or a value outside its set answers 422 with a detail naming the member.
#include <cstdint>
#include <initializer_list>
#include <optional>
#include <string>

#include "server/http/message.hpp"

namespace perlune::server::http {

// A member of a partial update: absent, explicitly null, or a value.
template <class T>
struct Patch {
  bool present = false;
  std::optional<T> value;  // nullopt with present == true means null
};

class Fields {
 public:
  explicit Fields(const Json& object) : object_(object) {}

  bool has(const std::string& name) const;
  // A string with surrounding blanks removed; blank is refused when not allow_blank.
  std::string required_string(const std::string& name, std::size_t max_chars,
                              bool allow_blank = false) const;
  std::optional<std::string> optional_string(const std::string& name, std::size_t max_chars) const;
  // Absent, null or a (trimmed) string; a blank string reads as null when blank_is_null.
  Patch<std::string> nullable_string(const std::string& name, std::size_t max_chars,
                                     bool blank_is_null = true) const;
  // The raw string, untrimmed (passwords, tokens).
  std::string required_raw_string(const std::string& name, std::size_t max_bytes) const;
  bool required_bool(const std::string& name) const;
  std::int64_t required_int(const std::string& name, std::int64_t min, std::int64_t max) const;
  double required_number(const std::string& name, double min, double max) const;
  // One of the allowed words, when present.
  std::optional<std::string> optional_enum(const std::string& name,
                                           std::initializer_list<const char*> allowed) const;
  // A calendar date "YYYY-MM-DD" or a date-time starting with one; null clears.
  Patch<std::string> nullable_date(const std::string& name) const;

 private:
  const Json& object_;
};

// Counts Unicode code points of UTF-8 text (length limits are in characters).
std::size_t utf8_length(const std::string& text);
std::string trim(const std::string& text);
// The first max_chars characters (never cutting one in half).
std::string truncate_utf8(const std::string& text, std::size_t max_chars);
// True for "YYYY-MM-DD" naming a real date.
bool valid_date(const std::string& text);
// True for an ISO-8601 date-time with a zone ("Z" or +hh:mm); out = UTC "YYYY-MM-DDTHH:MM:SS.mmmZ".
bool parse_iso_datetime(const std::string& text, std::string& out_utc);

}  // namespace perlune::server::http
