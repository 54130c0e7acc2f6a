#pragma once
// UTC timestamps as ISO-8601 text with milliseconds ("2026-03-01T09:30:00.000Z").
// Fixed width, so text order is time order.
#include <chrono>
#include <optional>
#include <string>

namespace perlune::server::util {

using Clock = std::chrono::system_clock;

std::string iso(Clock::time_point t);
std::string iso_now();
// Any ISO-8601 timestamp with a zone, such as iso() writes; nullopt for anything else.
std::optional<Clock::time_point> parse_iso(const std::string& text);

}  // namespace perlune::server::util
