// Reading the board, and naming its tasks in replies.
#include "server/coach/planner.hpp"

#include <algorithm>
#include <array>
#include <cctype>

#include "server/coach/clauses.hpp"
#include "server/coach/intents.hpp"
#include "server/coach/matching.hpp"
#include "server/coach/references.hpp"
#include "server/coach/slots.hpp"
#include "server/coach/text.hpp"
#include "server/coach/tokens.hpp"

namespace perlune::coach::rules {

// Picks tasks from the board and words them for replies, changing nothing. The selecting functions
// return pointers into board.tasks, so a result holds only while that board lives and its task
// vector is not altered. Both the suggestion and the sorted list rank priorities through
// priority_rank(), which keeps them in agreement, and longer replies are built from task_line() by
// way of task_list(). The limit below caps the lines of such a list.
constexpr std::size_t kListLimit = 8;

bool is_open(const TaskView& t) {
  return t.status == "pending" || t.status == "in_progress" || t.status == "blocked";
}

namespace {

// A lower rank comes first. Any value other than high or medium, even an unknown one, ranks with
// low.
int priority_rank(const std::string& p) { return p == "high" ? 0 : p == "medium" ? 1 : 2; }

}  // namespace

// The leading comma lets callers append the result straight to a title, date or no date.
std::string due_text(const std::optional<Date>& d, Date today, std::string_view word) {
  if (!d) return "";
  return ", " + std::string(word) + " " + short_date(*d, today);
}

const TaskView* latest_in_progress(const Board& board) {
  const TaskView* best = nullptr;
  for (const auto& t : board.tasks) {
    // The strict comparison keeps the earlier task on the board when two have the same update
    // time.
    if (t.status == "in_progress" && (best == nullptr || t.updated_at > best->updated_at)) {
      best = &t;
    }
  }
  return best;
}

const TaskView* next_up(const Board& board, const std::vector<std::string>& except) {
  const TaskView* best = nullptr;
  for (const auto& t : board.tasks) {
    if (t.status != "pending" || std::find(except.begin(), except.end(), t.id) != except.end())
      continue;
    if (best == nullptr) {
      best = &t;
      continue;
    }
    int pr = priority_rank(t.priority), bpr = priority_rank(best->priority);
    // Priority settles it before dates are looked at: a high task without a date beats a medium
    // one due today.
    if (pr != bpr) {
      if (pr < bpr) best = &t;
      continue;
    }
    // Between equal priorities a dated task beats an undated one, and equal dates keep the task
    // found first.
    if (t.due &&
        (!best->due || std::chrono::sys_days{*t.due} < std::chrono::sys_days{*best->due})) {
      best = &t;
    }
  }
  return best;
}

std::string task_line(const TaskView& t, Date today) {
  std::string line = "- " + bold(t.title) + " — " + status_label(t.status);
  if (t.due) line += ", due " + short_date(*t.due, today);
  return line;
}

std::string list_titles(const std::vector<std::string>& titles) {
  std::string out;
  std::size_t n = std::min<std::size_t>(titles.size(), 3);
  for (std::size_t i = 0; i < n; ++i) {
    // With three titles, i = 1 adds a comma and i = 2, the last, adds "or"; with two, i = 1 is
    // already the last.
    if (i > 0) out += (i + 1 == n) ? " or " : ", ";
    out += bold(titles[i]);
  }
  return out;
}

std::vector<const TaskView*> open_tasks_sorted(const Board& board) {
  std::vector<const TaskView*> open;
  // One pass per status fixes the order of the groups, and done or dropped tasks match none of
  // them. Within a group, equal priorities stay in board order.
  for (const char* status : {"in_progress", "pending", "blocked"}) {
    std::vector<const TaskView*> group;
    for (const auto& t : board.tasks) {
      if (t.status == status) group.push_back(&t);
    }
    std::stable_sort(group.begin(), group.end(), [](const TaskView* a, const TaskView* b) {
      return priority_rank(a->priority) < priority_rank(b->priority);
    });
    open.insert(open.end(), group.begin(), group.end());
  }
  return open;
}

std::string task_list(const std::string& heading, const std::vector<const TaskView*>& tasks,
                      Date today) {
  std::string text = heading + "\n";
  for (std::size_t i = 0; i < tasks.size() && i < kListLimit; ++i) {
    text += "\n" + task_line(*tasks[i], today);
  }
  // Eleven tasks give eight lines and "…and 3 more on the board."
  if (tasks.size() > kListLimit) {
    text += "\n\n…and " + std::to_string(tasks.size() - kListLimit) + " more on the board.";
  }
  return text;
}

std::string count_tasks(std::size_t n, std::string_view what) {
  return n == 1 ? "one " + std::string(what) + " task"
                : std::to_string(n) + " " + std::string(what) + " tasks";
}

}  // namespace perlune::coach::rules
