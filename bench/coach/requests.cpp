// Requests: intent label, the message, the expected changes (";" between
// them, "-" for none, "?" for none and a question back) and optionally a
// context ("|" between entries): earlier messages (before=), tasks added to
// the board (add=) and the older hand-written context (recent=, pending=,
// undo=). Only the changes of the case's own message are compared.
#include <chrono>
#include <cstdio>
#include <fstream>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "bench/coach/bench.hpp"
#include "bench/coach/session.hpp"
#include "server/coach/action_text.hpp"
#include "server/coach/coach.hpp"

namespace perlune::bench {

using namespace perlune::coach;

namespace {

// Share of messages that must match exactly. short_of rounds the needed count up: with 41 messages
// 0.95 * 41 = 38.95, so 39 must be right.
constexpr double kGoal = 0.95;

bool is_status(const std::string& s) {
  return s == "pending" || s == "in_progress" || s == "blocked" || s == "done" || s == "dropped";
}
bool is_priority(const std::string& s) { return s == "low" || s == "medium" || s == "high"; }

// The prefix letter and at least one digit: "t12" passes for 't', while "t", "g12" and "t1a" do
// not.
bool is_id(const std::string& s, char prefix) {
  if (s.size() < 2 || s[0] != prefix) return false;
  for (std::size_t i = 1; i < s.size(); ++i) {
    if (s[i] < '0' || s[i] > '9') return false;
  }
  return true;
}

bool is_digits(const std::string& s, std::size_t from, std::size_t n) {
  if (s.size() < from + n) return false;
  for (std::size_t i = from; i < from + n; ++i) {
    if (s[i] < '0' || s[i] > '9') return false;
  }
  return true;
}

// "2026-03-04", or with a time of day "2026-03-04T15:15".
bool is_when(const std::string& s) {
  if (s.size() != 10 && s.size() != 16) return false;
  auto date = parse_iso_date(s.substr(0, 10));
  // Writing the date back and comparing it with the text accepts only the exact form iso_date
  // produces, whatever else the parser may take.
  if (!date || !date->ok() || iso_date(*date) != s.substr(0, 10)) return false;
  if (s.size() == 10) return true;
  // Digits are checked before std::stoi runs, which would throw on text without a number.
  // "2026-03-04T24:00" fails on the hour, "2026-03-04T23:59" passes.
  return s[10] == 'T' && is_digits(s, 11, 2) && s[13] == ':' && is_digits(s, 14, 2) &&
         std::stoi(s.substr(11, 2)) < 24 && std::stoi(s.substr(14, 2)) < 60;
}
bool is_when_or_none(const std::string& s) { return s == "-" || is_when(s); }

// Why one expected change does not follow WRITING.md; empty when it does.
std::string change_problem(const std::string& change) {
  // split gives no fields for an empty change, as left by a doubled ";". kind is then empty too,
  // matches no branch, and the change is reported.
  auto f = split(change, '|');
  const std::string& kind = f.empty() ? change : f[0];
  auto fields = [&](std::size_t n) { return f.size() == n; };
  bool ok = false;
  if (kind == "task") {
    // The field count stands first in this and the other conditions, because && stops there and no
    // missing field is indexed. "task|Buy milk|medium|-|g2" has five fields and passes; without
    // the goal it has four and fails.
    ok = fields(5) && !f[1].empty() && is_priority(f[2]) && is_when_or_none(f[3]) &&
         (f[4] == "-" || is_id(f[4], 'g'));
  } else if (kind == "goal") {
    ok = fields(3) && !f[1].empty() && (f[2] == "-" || (is_when(f[2]) && f[2].size() == 10));
  } else if (kind == "status") {
    ok = fields(3) && is_id(f[1], 't') && is_status(f[2]);
  } else if (kind == "due") {
    ok = fields(3) && is_id(f[1], 't') && is_when_or_none(f[2]);
  } else if (kind == "priority") {
    ok = fields(3) && is_id(f[1], 't') && is_priority(f[2]);
  } else if (kind == "rename" || kind == "comment") {
    ok = fields(3) && is_id(f[1], 't') && !f[2].empty();
  } else if (kind == "link") {
    ok = fields(3) && is_id(f[1], 't') && is_id(f[2], 'g');
  } else if (kind == "to_goal") {
    ok = fields(2) && is_id(f[1], 't');
  } else if (kind == "rename_goal") {
    ok = fields(3) && is_id(f[1], 'g') && !f[2].empty();
  } else if (kind == "target") {
    ok = fields(3) && is_id(f[1], 'g') && is_when_or_none(f[2]);
  } else if (kind == "undo") {
    ok = fields(1);
  }
  return ok ? "" : "expected change not in the written form: " + change;
}

// One scored line of the file. recent and pending are optional so that a context leaving them out
// can be told from one that sets them, even when recent is set to an empty list.
struct Case {
  int line = 0;
  std::string intent, message, expected;
  std::vector<TaskView> added;
  std::vector<std::string> before;
  std::optional<std::vector<std::string>> recent;
  std::optional<PendingChoice> pending;
  std::vector<std::string> undo;
  std::vector<std::string> problems;  // what could not be read
};

// "t20:Prepare Q3 OKR proposal:pending:medium:2026-03-12" (the last three may be left off).
std::optional<TaskView> added_task(const std::string& value, std::string& problem) {
  auto f = split(value, ':');
  if (f.size() >= 6) {
    // A due time ("2026-03-12T09:30") has a colon of its own.
    f[4] += ":" + f[5];
    // The split left "2026-03-12T09" in f[4] and "30" in f[5]. With the two joined, the resize
    // drops the leftover pieces, so the checks below see at most five fields.
    f.resize(5);
  }
  TaskView t{"", "", "pending", "medium", std::nullopt, std::nullopt, "2026-03-01"};
  if (f.size() < 2 || !is_id(f[0], 't') || f[1].empty()) {
    problem = "add= not id:title: " + value;
    return std::nullopt;
  }
  t.id = f[0];
  t.title = f[1];
  if (f.size() > 2 && !f[2].empty()) t.status = f[2];
  if (f.size() > 3 && !f[3].empty()) t.priority = f[3];
  if (f.size() > 4 && !f[4].empty() && f[4] != "-") {
    if (!is_when(f[4])) {
      problem = "add= due not a date: " + value;
      return std::nullopt;
    }
    // Only the day reaches the board; a time of day has been checked by is_when but is cut off
    // here.
    t.due = parse_iso_date(f[4].substr(0, 10));
  }
  if (!is_status(t.status) || !is_priority(t.priority)) {
    problem = "add= status or priority unknown: " + value;
    return std::nullopt;
  }
  return t;
}

// "kind:id,id:clause"
std::optional<PendingChoice> pending_choice(const std::string& value) {
  auto c1 = value.find(':');
  auto c2 = c1 == std::string::npos ? c1 : value.find(':', c1 + 1);
  if (c2 == std::string::npos) return std::nullopt;
  PendingChoice p;
  p.kind = value.substr(0, c1);
  p.candidate_ids = split(value.substr(c1 + 1, c2 - c1 - 1), ',');
  // The clause is the rest of the value, so it may contain colons itself: "due:t1,t8:move to
  // 15:00" gives the ids t1 and t8 and the clause "move to 15:00".
  p.clause = value.substr(c2 + 1);
  return p;
}

// Fills the case from its fourth column. Entries that cannot be read are noted in problems and
// skipped, so the case still runs with the others. before=, add= and undo= collect in the order
// written; a second recent= or pending= replaces the first.
void read_context(const std::string& spec, Case& c) {
  for (const auto& part : split(spec, '|')) {
    auto eq = part.find('=');
    if (part.empty()) continue;
    if (eq == std::string::npos) {
      c.problems.push_back("context entry without a key: " + part);
      continue;
    }
    // Only the first '=' separates key and value, so a message after before= may contain one. A
    // '|' cannot be part of a value, since it ends the entry.
    std::string key = part.substr(0, eq), value = part.substr(eq + 1);
    if (key == "before") {
      c.before.push_back(value);
    } else if (key == "add") {
      std::string problem;
      if (auto t = added_task(value, problem)) {
        c.added.push_back(*t);
      } else {
        c.problems.push_back(problem);
      }
    } else if (key == "recent") {
      c.recent = split(value, ',');
    } else if (key == "undo") {
      c.undo.push_back(value);
    } else if (key == "pending") {
      c.pending = pending_choice(value);
      if (!c.pending) c.problems.push_back("pending= not kind:ids:clause: " + value);
    } else {
      c.problems.push_back("unknown context key: " + key);
    }
  }
}

// Writes the actions in the form of the expected column, in the order the coach gave them. The
// same two changes in the other order make a different text and count as a miss.
std::string actions_text(const std::vector<Action>& actions) {
  std::string out;
  for (const auto& a : actions) {
    if (!out.empty()) out += ';';
    out += action_text(a);
  }
  return out.empty() ? "-" : out;
}

// A question to the user: a pending choice, or a "?" outside quotes (the
// reply that understood nothing quotes example requests, one of them a question).
bool asks(const Reply& r) {
  if (r.ask) return true;
  bool quoted = false;
  for (char ch : r.text) {
    if (ch == '"') quoted = !quoted;
    if (ch == '?' && !quoted) return true;
  }
  return false;
}

}  // namespace

int run_requests(const std::string& path) {
  std::ifstream in(path);
  if (!in) {
    std::fprintf(stderr, "coach_bench: cannot read %s\n", path.c_str());
    return 2;
  }
  std::vector<Case> cases;
  std::vector<std::string> unread;  // lines or entries that could not be interpreted
  std::string line;
  for (int number = 1; std::getline(in, line); ++number) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (line.empty() || line[0] == '#') continue;
    auto cols = split(line, '\t');
    if (cols.size() < 3 || cols.size() > 4 || cols[1].empty() || cols[2].empty()) {
      unread.push_back("line " + std::to_string(number) + ": not 3 or 4 columns: " + line);
      continue;
    }
    Case c;
    c.line = number;
    c.intent = cols[0];
    c.message = cols[1];
    c.expected = cols[2];
    if (c.expected != "-" && c.expected != "?") {
      for (const auto& change : split(c.expected, ';')) {
        if (auto p = change_problem(change); !p.empty()) c.problems.push_back(p);
      }
    }
    if (cols.size() == 4) read_context(cols[3], c);
    // Problems are reported, but the case is kept and scored with whatever was read.
    for (const auto& p : c.problems) unread.push_back("line " + std::to_string(number) + ": " + p);
    cases.push_back(std::move(c));
  }

  const Now now = standard_now();
  std::map<std::string, std::pair<int, int>> per_intent;  // right, all
  std::vector<std::string> misses;
  int right = 0, all = 0;
  auto started = std::chrono::steady_clock::now();
  for (const auto& c : cases) {
    Board board = standard_board();
    for (const auto& t : c.added) {
      // An added task whose id is already on the board replaces that task and moves to the end, so
      // the id stays unique.
      std::erase_if(board.tasks, [&](const TaskView& b) { return b.id == t.id; });
      board.tasks.push_back(t);
    }
    Session session(std::move(board), now);
    std::string history;
    for (const auto& earlier : c.before) {
      // Earlier messages go through turn, which applies their actions: the case's own message then
      // sees the changed board, and an undo has something to revert.
      Reply r = session.turn(earlier);
      history += "\n    after \"" + earlier + "\" -> " + actions_text(r.actions) + "\n      said " +
                 r.text.substr(0, 120);
    }
    Context context = session.context();
    // The written context is laid over what the earlier messages left: recent= and pending=
    // replace it, undo= lines come after the session's own.
    if (c.recent) context.recent_task_ids = *c.recent;
    if (c.pending) context.pending = c.pending;
    for (const auto& u : c.undo) context.undo_summary.push_back(u);

    // The message itself goes straight to understand, not through turn: its actions are compared
    // as text and never applied.
    Reply r = understand(c.message, session.board(), context, now);
    std::string got = actions_text(r.actions);
    // For "?" it is not enough to change nothing, the reply must also ask. For "-" the action text
    // alone counts, and the " (asks)" mark is added only after this comparison, for the list of
    // misses.
    bool ok = c.expected == "?" ? r.actions.empty() && asks(r) : got == c.expected;
    if (r.actions.empty() && asks(r)) got += " (asks)";
    ++all;
    auto& tally = per_intent[c.intent];
    ++tally.second;
    if (ok) {
      ++right;
      ++tally.first;
    } else {
      misses.push_back("[" + c.intent + "] \"" + c.message + "\"  (line " + std::to_string(c.line) +
                       ")" + history + "\n    want " + c.expected + "\n    got  " + got +
                       "\n    said " + r.text.substr(0, 160));
    }
  }
  double ms =
      std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - started).count();

  std::printf("coach request benchmark: %s, %d messages, rule engine\n\n", file_name(path).c_str(),
              all);
  std::printf("%-14s %9s %8s\n", "intent", "exact", "share");
  for (const auto& [intent, tally] : per_intent) {
    std::printf("%-14s %4d/%-4d %7.1f%%\n", intent.c_str(), tally.first, tally.second,
                100.0 * tally.first / tally.second);
  }
  double share = all ? static_cast<double>(right) / all : 0.0;
  int missing = short_of(right, all, kGoal);
  std::printf("\nunderstood exactly: %d/%d = %.1f%% (goal >= %.0f%%: ", right, all, 100.0 * share,
              100.0 * kGoal);
  if (missing == 0) {
    std::printf("met)\n");
  } else {
    std::printf("NOT met, %d more exact needed)\n", missing);
  }
  std::printf("time: %.2f ms per message\n", all ? ms / all : 0.0);
  if (!unread.empty()) {
    std::printf("\ncould not interpret (%zu):\n", unread.size());
    for (const auto& u : unread) std::printf("  %s\n", u.c_str());
  }
  if (!misses.empty()) {
    std::printf("\nmisses (%zu):\n", misses.size());
    for (const auto& m : misses) std::printf("  %s\n", m.c_str());
  }
  // The status is 0 even when the goal is missed; the result is in the report, and 2 is kept for a
  // file that cannot be opened.
  return 0;
}

}  // namespace perlune::bench
