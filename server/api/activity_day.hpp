#pragma once
// "Your day": the day's spans, totals and nudges, the week's daily totals, and
// the quiet hours in which no nudge is raised.
#include <memory>

#include "server/api/services.hpp"
#include "server/coach/zone.hpp"

namespace perlune::server::api {

// GET /activity/day, GET /activity/week and the day spans in the export.
void register_activity_day_routes(http::Router& router, Services& s,
                                  std::shared_ptr<const coach::TimeZone> zone);

// GET and PUT /nudges/quiet-hours (quiet_hours.cpp).
void register_quiet_hours_routes(http::Router& router, Services& s);

}  // namespace perlune::server::api
