#pragma once
// What the recorded days and the finished tasks say, worked out by the server
// from the day view's own spans, so the coach can answer questions about the
// day without a store. Nothing here names a program a privacy rule hid.
#include <chrono>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "server/coach/dates.hpp"

namespace perlune::coach {

struct DayTotals {
  Date date;
  std::chrono::seconds on_task{0};
  std::chrono::seconds other_work{0};
  // Time in programs the user's rules keep out: counted, never named.
  std::chrono::seconds kept_private{0};
  // By program name; only programs that may be named.
  std::map<std::string, std::chrono::seconds> programs;
  std::map<std::string, std::chrono::seconds> tasks;  // by task id
  std::chrono::seconds longest_focus{0};
  std::optional<std::string> longest_focus_task;  // its task id
  int nudges = 0;                                 // reminders left out: the user asked for those
};

struct FinishedTask {
  std::string task_id;
  std::string title;
  Date date;                  // local
  std::chrono::minutes time;  // local, since midnight
};

struct DayFacts {
  // Monitoring consent given: the days are being recorded.
  bool monitoring = false;
  // The days still held, oldest first, ending today; empty when monitoring is off.
  std::vector<DayTotals> days;
  // Tasks marked done in those days, oldest first.
  std::vector<FinishedTask> finished;
};

}  // namespace perlune::coach
