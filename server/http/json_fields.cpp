/*
 * Reads members of a JSON request object into C++ types, throwing a 422 HttpError through invalid
 * at the first rule a member breaks. The readers test presence, then type, then value, because the
 * JSON library's own exceptions would otherwise escape from at and get. The optional and nullable
 * string readers settle absence or null themselves and leave the rest to required_string.
 */
#include "server/http/json_fields.hpp"

#include <cmath>

#include "common/iso_time.hpp"
#include "server/util/time.hpp"

namespace perlune::server::http {

namespace {

// Never returning is what lets optional_enum end on a call to this without a return value.
[[noreturn]] void invalid(const std::string& name, const std::string& what) {
  throw HttpError(422, "`" + name + "` " + what);
}

}  // namespace

std::size_t utf8_length(const std::string& text) {
  std::size_t n = 0;
  for (unsigned char c : text) {
    // Bytes of the form 10xxxxxx continue a character and are not counted: "é" is C3 A9, where C3
    // counts and A9 does not.
    if ((c & 0xC0) != 0x80) ++n;
  }
  return n;
}

std::string truncate_utf8(const std::string& text, std::size_t max_chars) {
  std::size_t chars = 0;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if ((static_cast<unsigned char>(text[i]) & 0xC0) != 0x80) {
      // The cut falls on the first byte of the character after the last one allowed, so that last
      // one keeps its trailing bytes. For "éé" and a limit of 1 it falls at byte 2.
      if (chars == max_chars) return text.substr(0, i);
      ++chars;
    }
  }
  return text;
}

std::string trim(const std::string& text) {
  const char* blanks = " \t\r\n\f\v";
  auto start = text.find_first_not_of(blanks);
  if (start == std::string::npos) return "";
  auto end = text.find_last_not_of(blanks);
  return text.substr(start, end - start + 1);
}

bool valid_date(const std::string& s) { return common::parse_iso_date(s).has_value(); }

// On failure out_utc is left as it was.
bool parse_iso_datetime(const std::string& s, std::string& out_utc) {
  auto t = common::parse_iso_timestamp(s);
  if (!t) return false;
  out_utc = util::iso(*t);
  return true;
}

bool Fields::has(const std::string& name) const { return object_.contains(name); }

std::string Fields::required_string(const std::string& name, std::size_t max_chars,
                                    bool allow_blank) const {
  if (!object_.contains(name)) invalid(name, "is required");
  const auto& v = object_.at(name);
  if (!v.is_string()) invalid(name, "must be a string");
  // Trimming comes before the blank and length checks, so " ab " fits a limit of 2.
  std::string text = trim(v.get<std::string>());
  // PostgreSQL text cannot hold one, and no text a person writes has one.
  if (text.find('\0') != std::string::npos) invalid(name, "must not contain a NUL character");
  if (!allow_blank && text.empty()) invalid(name, "must not be blank");
  if (utf8_length(text) > max_chars)
    invalid(name, "must be at most " + std::to_string(max_chars) + " characters");
  return text;
}

std::optional<std::string> Fields::optional_string(const std::string& name,
                                                   std::size_t max_chars) const {
  if (!object_.contains(name)) return std::nullopt;
  // An explicit null is refused here as not a string, and a blank string comes back as "" rather
  // than nullopt.
  return required_string(name, max_chars, true);
}

Patch<std::string> Fields::nullable_string(const std::string& name, std::size_t max_chars,
                                           bool blank_is_null) const {
  Patch<std::string> p;
  if (!object_.contains(name)) return p;
  p.present = true;
  // Present without a value: the caller can tell "clear this" from "leave this alone".
  if (object_.at(name).is_null()) return p;
  std::string text = required_string(name, max_chars, true);
  if (!(blank_is_null && text.empty())) p.value = std::move(text);
  return p;
}

std::string Fields::required_raw_string(const std::string& name, std::size_t max_bytes) const {
  if (!object_.contains(name)) invalid(name, "is required");
  const auto& v = object_.at(name);
  if (!v.is_string()) invalid(name, "must be a string");
  auto text = v.get<std::string>();
  // This limit is in bytes, unlike required_string's, which is in characters.
  if (text.size() > max_bytes) invalid(name, "is too long");
  return text;
}

bool Fields::required_bool(const std::string& name) const {
  if (!object_.contains(name)) invalid(name, "is required");
  const auto& v = object_.at(name);
  if (!v.is_boolean()) invalid(name, "must be true or false");
  return v.get<bool>();
}

std::int64_t Fields::required_int(const std::string& name, std::int64_t min,
                                  std::int64_t max) const {
  if (!object_.contains(name)) invalid(name, "is required");
  const auto& v = object_.at(name);
  if (!v.is_number_integer()) invalid(name, "must be a whole number");
  // An unsigned value above max becomes max + 1 so that the range check refuses it. Converted
  // directly, 18446744073709551615 would turn into -1 and could pass where min is negative.
  std::int64_t n =
      v.is_number_unsigned() && v.get<std::uint64_t>() > static_cast<std::uint64_t>(max)
          ? max + 1
          : v.get<std::int64_t>();
  if (n < min || n > max) {
    invalid(name, "must be between " + std::to_string(min) + " and " + std::to_string(max));
  }
  return n;
}

double Fields::required_number(const std::string& name, double min, double max) const {
  if (!object_.contains(name)) invalid(name, "is required");
  const auto& v = object_.at(name);
  if (!v.is_number()) invalid(name, "must be a number");
  double d = v.get<double>();
  // NaN compares false with both bounds, so it needs the separate finite test.
  if (!std::isfinite(d) || d < min || d > max) invalid(name, "is out of range");
  return d;
}

std::optional<std::string> Fields::optional_enum(const std::string& name,
                                                 std::initializer_list<const char*> allowed) const {
  if (!object_.contains(name)) return std::nullopt;
  const auto& v = object_.at(name);
  std::string list;
  // Built before the type check because both refusals quote it, for example "pending", "done".
  for (const char* a : allowed) list += (list.empty() ? "" : ", ") + std::string("\"") + a + "\"";
  if (!v.is_string()) invalid(name, "must be one of " + list);
  auto text = v.get<std::string>();
  for (const char* a : allowed) {
    // Exact match, with no trimming or change of case.
    if (text == a) return text;
  }
  invalid(name, "must be one of " + list);
}

Patch<std::string> Fields::nullable_date(const std::string& name) const {
  Patch<std::string> p;
  if (!object_.contains(name)) return p;
  p.present = true;
  const auto& v = object_.at(name);
  if (v.is_null()) return p;
  if (!v.is_string()) invalid(name, "must be a date (YYYY-MM-DD) or null");
  auto text = trim(v.get<std::string>());
  // A blank string clears the date just as null does.
  if (text.empty()) return p;
  std::string utc;
  if (valid_date(text)) {
    p.value = text;
  } else if (parse_iso_datetime(text, utc)) {
    // The conversion to UTC can move the day: 01:30 on 1 March at +02:00 is stored as 23:30 on 28
    // February.
    p.value = utc;
  } else {
    invalid(name, "must be a date (YYYY-MM-DD) or null");
  }
  return p;
}

}  // namespace perlune::server::http
