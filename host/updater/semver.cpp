/*
 * Turns version text into a Version and puts two of them in order. parse_version cuts the text up
 * from its end: build metadata after the first plus sign, then the pre-release after the first
 * hyphen, then the three core numbers, and it fails at the first part that breaks a rule. compare
 * leans on those rules, since it ranks numeric identifiers by their length without converting
 * them. Nothing here keeps state between calls.
 */
#include "host/updater/semver.hpp"

#include <charconv>

namespace perlune::updater {
namespace {

bool is_digit(char c) { return c >= '0' && c <= '9'; }
bool is_ident_char(char c) {
  return is_digit(c) || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '-';
}
// False for an empty string, so the middle part of "1..3" is refused by numeric and does not
// become a zero.
bool all_digits(std::string_view s) {
  for (char c : s)
    if (!is_digit(c)) return false;
  return !s.empty();
}

// Keeps empty parts: "beta..1" gives "beta", "" and "1", and an empty string gives one empty part.
// The callers need them to refuse a missing identifier. The parts are views into s and must not
// outlive its text.
std::vector<std::string_view> split(std::string_view s, char sep) {
  std::vector<std::string_view> parts;
  std::size_t start = 0;
  for (;;) {
    const auto at = s.find(sep, start);
    parts.push_back(
        s.substr(start, at == std::string_view::npos ? std::string_view::npos : at - start));
    if (at == std::string_view::npos) return parts;
    start = at + 1;
  }
}

Result<std::uint64_t> numeric(std::string_view s, const char* what) {
  if (!all_digits(s)) return fail(std::string(what) + " is not a number");
  if (s.size() > 1 && s[0] == '0') return fail(std::string(what) + " has a leading zero");
  std::uint64_t value = 0;
  // Overflow is reported, not wrapped: 99999999999999999999 is above 18446744073709551615, the
  // largest 64-bit value, and ends as "too large".
  const auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), value);
  if (ec != std::errc() || end != s.data() + s.size())
    return fail(std::string(what) + " is too large");
  return value;
}

Result<void> check_identifiers(const std::vector<std::string_view>& ids, const char* what,
                               bool numeric_rule) {
  for (const auto id : ids) {
    if (id.empty()) return fail(std::string("empty ") + what + " identifier");
    for (char c : id)
      if (!is_ident_char(c)) return fail(std::string("invalid character in ") + what);
    if (numeric_rule && all_digits(id) && id.size() > 1 && id[0] == '0')
      return fail(std::string(what) + " identifier has a leading zero");
  }
  return {};
}

int compare_numbers(std::string_view a, std::string_view b) {
  // Both are digit strings without leading zeros: longer is larger.
  if (a.size() != b.size()) return a.size() < b.size() ? -1 : 1;
  // At equal length, character order is numeric order.
  return a.compare(b) < 0 ? -1 : (a == b ? 0 : 1);
}

int compare_identifier(std::string_view a, std::string_view b) {
  const bool an = all_digits(a);
  const bool bn = all_digits(b);
  if (an && bn) return compare_numbers(a, b);
  // A numeric identifier sorts below one with a letter or hyphen, so alpha.1 comes before
  // alpha.beta.
  if (an != bn) return an ? -1 : 1;
  const int c = a.compare(b);
  return c < 0 ? -1 : (c > 0 ? 1 : 0);
}

template <class T>
int three_way(const T& a, const T& b) {
  return a < b ? -1 : (b < a ? 1 : 0);
}

}  // namespace

Result<Version> parse_version(std::string_view text) {
  if (text.empty()) return fail("empty version");
  std::string_view rest = text;
  std::string_view build;
  // Build metadata must go first because it may hold hyphens. A second plus sign stays in it and
  // fails the character check.
  if (const auto plus = rest.find('+'); plus != std::string_view::npos) {
    build = rest.substr(plus + 1);
    rest = rest.substr(0, plus);
    if (auto ok = check_identifiers(split(build, '.'), "build metadata", false); !ok)
      return fail(ok.error());
  }
  std::string_view pre;
  bool has_pre = false;
  if (const auto dash = rest.find('-'); dash != std::string_view::npos) {
    has_pre = true;
    pre = rest.substr(dash + 1);
    rest = rest.substr(0, dash);
    if (auto ok = check_identifiers(split(pre, '.'), "pre-release", true); !ok)
      return fail(ok.error());
  }
  const auto core = split(rest, '.');
  if (core.size() != 3) return fail("expected MAJOR.MINOR.PATCH");
  auto major = numeric(core[0], "major version");
  if (!major) return fail(major.error());
  auto minor = numeric(core[1], "minor version");
  if (!minor) return fail(minor.error());
  auto patch = numeric(core[2], "patch version");
  if (!patch) return fail(patch.error());

  Version v;
  v.major = *major;
  v.minor = *minor;
  v.patch = *patch;
  // Splitting an empty pre would add one empty identifier, and compare would then take a plain
  // release for a pre-release.
  if (has_pre)
    for (const auto id : split(pre, '.')) v.pre.emplace_back(id);
  v.build = std::string(build);
  return v;
}

Result<Version> parse_manifest_version(std::string_view text) {
  // Drops a single "v": "vv2.5.0" leaves "v2.5.0", whose major part is not a number.
  if (!text.empty() && text.front() == 'v') text.remove_prefix(1);
  return parse_version(text);
}

int compare(const Version& a, const Version& b) {
  if (int c = three_way(a.major, b.major)) return c;
  if (int c = three_way(a.minor, b.minor)) return c;
  if (int c = three_way(a.patch, b.patch)) return c;
  // A pre-release sorts before the release itself.
  if (a.pre.empty() != b.pre.empty()) return a.pre.empty() ? 1 : -1;
  for (std::size_t i = 0; i < a.pre.size() && i < b.pre.size(); ++i)
    if (int c = compare_identifier(a.pre[i], b.pre[i])) return c;
  // With all shared identifiers equal, the longer list is higher: 1.0.0-alpha comes before
  // 1.0.0-alpha.1.
  if (int c = three_way(a.pre.size(), b.pre.size())) return c;
  // Build metadata does not carry precedence; it only breaks the tie, none first.
  if (a.build.empty() != b.build.empty()) return a.build.empty() ? -1 : 1;
  return three_way(a.build, b.build);
}

std::string to_string(const Version& v) {
  std::string out =
      std::to_string(v.major) + "." + std::to_string(v.minor) + "." + std::to_string(v.patch);
  for (std::size_t i = 0; i < v.pre.size(); ++i) out += (i == 0 ? "-" : ".") + v.pre[i];
  if (!v.build.empty()) out += "+" + v.build;
  return out;
}

}  // namespace perlune::updater
