#include "server/http/json_fields.hpp"

#include <cmath>
#include <cstdio>
#include <ctime>

namespace perlune::server::http {

namespace {

[[noreturn]] void invalid(const std::string& name, const std::string& what) {
  throw HttpError(422, "`" + name + "` " + what);
}

bool all_digits(const std::string& s, std::size_t from, std::size_t count) {
  if (from + count > s.size()) return false;
  for (std::size_t i = from; i < from + count; ++i) {
    if (s[i] < '0' || s[i] > '9') return false;
  }
  return true;
}

int number_at(const std::string& s, std::size_t from, std::size_t count) {
  return std::stoi(s.substr(from, count));
}

bool leap(int y) { return (y % 4 == 0 && y % 100 != 0) || y % 400 == 0; }

int days_in_month(int y, int m) {
  static const int days[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  return m == 2 && leap(y) ? 29 : days[m - 1];
}

}  // namespace

std::size_t utf8_length(const std::string& text) {
  std::size_t n = 0;
  for (unsigned char c : text) {
    if ((c & 0xC0) != 0x80) ++n;
  }
  return n;
}

std::string truncate_utf8(const std::string& text, std::size_t max_chars) {
  std::size_t chars = 0;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if ((static_cast<unsigned char>(text[i]) & 0xC0) != 0x80) {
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

bool valid_date(const std::string& s) {
  if (s.size() != 10 || s[4] != '-' || s[7] != '-') return false;
  if (!all_digits(s, 0, 4) || !all_digits(s, 5, 2) || !all_digits(s, 8, 2)) return false;
  int y = number_at(s, 0, 4), m = number_at(s, 5, 2), d = number_at(s, 8, 2);
  return y >= 1 && m >= 1 && m <= 12 && d >= 1 && d <= days_in_month(y, m);
}

bool parse_iso_datetime(const std::string& s, std::string& out_utc) {
  // YYYY-MM-DDTHH:MM:SS[.fraction](Z|+hh:mm|-hh:mm)
  if (s.size() < 20 || !valid_date(s.substr(0, 10))) return false;
  if (s[10] != 'T' && s[10] != 't' && s[10] != ' ') return false;
  if (!all_digits(s, 11, 2) || s[13] != ':' || !all_digits(s, 14, 2) || s[16] != ':' ||
      !all_digits(s, 17, 2)) {
    return false;
  }
  int hh = number_at(s, 11, 2), mi = number_at(s, 14, 2), ss = number_at(s, 17, 2);
  if (hh > 23 || mi > 59 || ss > 60) return false;
  std::size_t i = 19;
  int millis = 0;
  if (i < s.size() && s[i] == '.') {
    ++i;
    std::size_t start = i;
    while (i < s.size() && s[i] >= '0' && s[i] <= '9') ++i;
    if (i == start) return false;
    std::string frac = s.substr(start, std::min<std::size_t>(3, i - start));
    while (frac.size() < 3) frac += '0';
    millis = std::stoi(frac);
  }
  int offset_minutes = 0;
  if (i < s.size() && (s[i] == 'Z' || s[i] == 'z')) {
    ++i;
  } else if (i < s.size() && (s[i] == '+' || s[i] == '-')) {
    if (!all_digits(s, i + 1, 2) || i + 6 > s.size() || s[i + 3] != ':' ||
        !all_digits(s, i + 4, 2)) {
      return false;
    }
    int sign = s[i] == '+' ? 1 : -1;
    const int off_h = number_at(s, i + 1, 2), off_m = number_at(s, i + 4, 2);
    if (off_h > 23 || off_m > 59) return false;
    offset_minutes = sign * (off_h * 60 + off_m);
    i += 6;
  } else {
    return false;
  }
  if (i != s.size()) return false;
  std::tm tm{};
  tm.tm_year = number_at(s, 0, 4) - 1900;
  tm.tm_mon = number_at(s, 5, 2) - 1;
  tm.tm_mday = number_at(s, 8, 2);
  tm.tm_hour = hh;
  tm.tm_min = mi;
  tm.tm_sec = ss > 59 ? 59 : ss;
  std::time_t t = timegm(&tm) - static_cast<std::time_t>(offset_minutes) * 60;
  std::tm utc{};
  gmtime_r(&t, &utc);
  char buf[96];
  std::snprintf(buf, sizeof buf, "%04d-%02d-%02dT%02d:%02d:%02d.%03dZ", utc.tm_year + 1900,
                utc.tm_mon + 1, utc.tm_mday, utc.tm_hour, utc.tm_min, utc.tm_sec, millis);
  out_utc = buf;
  return true;
}

bool Fields::has(const std::string& name) const { return object_.contains(name); }

std::string Fields::required_string(const std::string& name, std::size_t max_chars,
                                    bool allow_blank) const {
  if (!object_.contains(name)) invalid(name, "is required");
  const auto& v = object_.at(name);
  if (!v.is_string()) invalid(name, "must be a string");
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
  return required_string(name, max_chars, true);
}

Patch<std::string> Fields::nullable_string(const std::string& name, std::size_t max_chars,
                                           bool blank_is_null) const {
  Patch<std::string> p;
  if (!object_.contains(name)) return p;
  p.present = true;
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
  if (!std::isfinite(d) || d < min || d > max) invalid(name, "is out of range");
  return d;
}

std::optional<std::string> Fields::optional_enum(const std::string& name,
                                                 std::initializer_list<const char*> allowed) const {
  if (!object_.contains(name)) return std::nullopt;
  const auto& v = object_.at(name);
  std::string list;
  for (const char* a : allowed) list += (list.empty() ? "" : ", ") + std::string("\"") + a + "\"";
  if (!v.is_string()) invalid(name, "must be one of " + list);
  auto text = v.get<std::string>();
  for (const char* a : allowed) {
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
  if (text.empty()) return p;
  std::string utc;
  if (valid_date(text)) {
    p.value = text;
  } else if (parse_iso_datetime(text, utc)) {
    p.value = utc;
  } else {
    invalid(name, "must be a date (YYYY-MM-DD) or null");
  }
  return p;
}

}  // namespace perlune::server::http
