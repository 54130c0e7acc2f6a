#pragma once
// Local calendar time for a user: the coach and the nudge engine reason in
// local dates and clock times, so the zone is injected rather than read from
// the process environment inside the rules.
#include <chrono>
#include <memory>
#include <string>

#include "common/result.hpp"

namespace perlune::coach {

using Clock = std::chrono::system_clock;
using Seconds = std::chrono::sys_seconds;

class TimeZone {
 public:
  virtual ~TimeZone() = default;
  // Offset from UTC in effect at the given instant.
  virtual std::chrono::seconds offset_at(Seconds at) const = 0;
};

// A fixed offset from UTC (tests, and zones without daylight saving).
class FixedOffsetZone final : public TimeZone {
 public:
  explicit FixedOffsetZone(std::chrono::seconds offset) : offset_(offset) {}
  std::chrono::seconds offset_at(Seconds) const override { return offset_; }

 private:
  std::chrono::seconds offset_;
};

// The machine's own zone, as the C library sees it (TZ or /etc/localtime).
class SystemZone final : public TimeZone {
 public:
  std::chrono::seconds offset_at(Seconds at) const override;
};

// Parses "UTC", "Z", "+05:30", "-0800" or "system"; anything else is an error.
Result<std::shared_ptr<const TimeZone>> zone_from_setting(const std::string& value);

struct LocalTime {
  std::chrono::year_month_day date;
  std::chrono::minutes time_of_day;  // minutes since local midnight
};

LocalTime to_local(Seconds at, const TimeZone& zone);

}  // namespace perlune::coach
