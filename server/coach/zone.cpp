/*
 * Turns a zone setting into a TimeZone, and an instant into a local date and time of day. to_local
 * asks the zone for its offset at that very instant, so a system zone with daylight saving gives
 * different offsets through the year while a fixed one never does.
 */
#include "server/coach/zone.hpp"

#include <ctime>
#include <regex>

namespace perlune::coach {

std::chrono::seconds SystemZone::offset_at(Seconds at) const {
  std::time_t t = Clock::to_time_t(at);
  std::tm tm{};
  // An instant the C library cannot break down is treated as UTC.
  if (localtime_r(&t, &tm) == nullptr) return std::chrono::seconds{0};
  return std::chrono::seconds{tm.tm_gmtoff};
}

Result<std::shared_ptr<const TimeZone>> zone_from_setting(const std::string& value) {
  using Ptr = std::shared_ptr<const TimeZone>;
  if (value.empty() || value == "system") return Ptr(std::make_shared<SystemZone>());
  if (value == "UTC" || value == "Z" || value == "utc") {
    return Ptr(std::make_shared<FixedOffsetZone>(std::chrono::seconds{0}));
  }
  static const std::regex offset_re(R"(^(?:UTC)?([+-])(\d{2}):?(\d{2})$)");
  std::smatch m;
  if (std::regex_match(value, m, offset_re)) {
    int hours = std::stoi(m[2].str());
    int minutes = std::stoi(m[3].str());
    if (hours <= 14 && minutes < 60) {
      std::chrono::seconds off = std::chrono::hours{hours} + std::chrono::minutes{minutes};
      // The sign covers hours and minutes together: "-05:30" becomes -19800 seconds.
      if (m[1].str() == "-") off = -off;
      return Ptr(std::make_shared<FixedOffsetZone>(off));
    }
  }
  return fail("unknown time zone \"" + value + "\" (use system, UTC or an offset like +05:30)");
}

LocalTime to_local(Seconds at, const TimeZone& zone) {
  auto local = at + zone.offset_at(at);
  // Floor goes to the earlier midnight even before 1970, so the time of day stays within 0 to 1439
  // minutes.
  auto day = std::chrono::floor<std::chrono::days>(local);
  return LocalTime{std::chrono::year_month_day{day},
                   std::chrono::duration_cast<std::chrono::minutes>(local - day)};
}

}  // namespace perlune::coach
