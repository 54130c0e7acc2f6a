#include "server/util/time.hpp"

#include <cstdio>
#include <ctime>

#include "common/iso_time.hpp"

namespace perlune::server::util {

std::string iso(Clock::time_point t) {
  auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(t.time_since_epoch()).count();
  std::time_t secs = static_cast<std::time_t>(ms / 1000);
  long long rem = ms % 1000;
  if (rem < 0) {
    rem += 1000;
    secs -= 1;
  }
  std::tm tm{};
  gmtime_r(&secs, &tm);
  char buf[96];
  std::snprintf(buf, sizeof buf, "%04d-%02d-%02dT%02d:%02d:%02d.%03lldZ", tm.tm_year + 1900,
                tm.tm_mon + 1, tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec, rem);
  return buf;
}

std::string iso_now() { return iso(Clock::now()); }

std::optional<Clock::time_point> parse_iso(const std::string& text) {
  return common::parse_iso_timestamp(text);
}

}  // namespace perlune::server::util
