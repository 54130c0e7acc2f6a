// How much of what people say to a planner the coach understands exactly.
// Each corpus line: intent, the words said, the expected actions (";" between
// them, "-" for none) and optionally the conversation so far. Every case runs
// against the same board on Tuesday 2026-03-03 at 10:00; the benchmark prints
// the share understood exactly, per intent, and every miss.
#include <chrono>
#include <cstdio>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "server/coach/action_text.hpp"
#include "server/coach/coach.hpp"

using namespace perlune::coach;
using namespace std::chrono;

namespace {

constexpr double kGoal = 0.95;

Board board() {
  Board b;
  auto d = [](unsigned m, unsigned day_of) { return Date{year{2026}, month{m}, day{day_of}}; };
  b.tasks = {
      {"t1", "Send the invoice to Acme", "pending", "medium", std::nullopt, std::nullopt,
       "2026-03-01"},
      {"t2", "Write the quarterly report", "in_progress", "medium", "g1", d(3, 10), "2026-03-02"},
      {"t3", "Call the bank", "pending", "high", std::nullopt, d(3, 3), "2026-03-01"},
      {"t4", "Review the pull request", "blocked", "low", std::nullopt, std::nullopt, "2026-03-01"},
      {"t5", "Book flights to Lisbon", "done", "medium", std::nullopt, std::nullopt, "2026-03-01"},
      {"t6", "Write the report summary", "pending", "low", "g1", d(3, 1), "2026-03-01"},
      {"t7", "Old idea", "dropped", "low", std::nullopt, std::nullopt, "2026-03-01"},
      {"t8", "Renew passport", "pending", "medium", std::nullopt, d(3, 20), "2026-03-01"},
      {"t9", "Prepare the Kubernetes migration plan", "pending", "medium", "g2", std::nullopt,
       "2026-03-01"},
      {"t10", "Email Priya about the Zephyrine launch", "pending", "medium", "g2", std::nullopt,
       "2026-03-01"},
      {"t11", "Go for a run", "pending", "low", "g3", std::nullopt, "2026-03-01"},
  };
  b.goals = {{"g1", "Close the quarter", "active", d(3, 31)},
             {"g2", "Ship the beta", "active", std::nullopt},
             {"g3", "Get fit", "active", std::nullopt}};
  return b;
}

// "recent=t1,t2|pending=task:t2,t6:I finished the report|undo=Removed **X**"
Context context_of(const std::string& spec) {
  Context c;
  std::stringstream parts(spec);
  std::string part;
  while (std::getline(parts, part, '|')) {
    auto eq = part.find('=');
    if (eq == std::string::npos) continue;
    std::string key = part.substr(0, eq), value = part.substr(eq + 1);
    if (key == "recent") {
      std::stringstream ids(value);
      std::string id;
      while (std::getline(ids, id, ',')) c.recent_task_ids.push_back(id);
    } else if (key == "undo") {
      c.undo_summary.push_back(value);
    } else if (key == "pending") {
      PendingChoice p;
      auto c1 = value.find(':'), c2 = value.find(':', c1 + 1);
      p.kind = value.substr(0, c1);
      std::stringstream ids(value.substr(c1 + 1, c2 - c1 - 1));
      std::string id;
      while (std::getline(ids, id, ',')) p.candidate_ids.push_back(id);
      p.clause = value.substr(c2 + 1);
      c.pending = p;
    }
  }
  return c;
}

std::vector<std::string> split(const std::string& s, char sep) {
  std::vector<std::string> out;
  std::stringstream in(s);
  std::string item;
  while (std::getline(in, item, sep)) out.push_back(item);
  return out;
}

}  // namespace

int main(int argc, char** argv) {
  const char* path = argc > 1 ? argv[1] : "bench/coach/corpus.tsv";
  std::ifstream in(path);
  if (!in) {
    std::fprintf(stderr, "coach_bench: cannot read %s\n", path);
    return 2;
  }
  const Board b = board();
  const Now now{Date{year{2026}, March, day{3}}, minutes{10 * 60}, "UTC"};
  std::map<std::string, std::pair<int, int>> per_intent;  // right, all
  std::vector<std::string> misses;
  int right = 0, all = 0;
  auto started = steady_clock::now();
  std::string line;
  while (std::getline(in, line)) {
    if (line.empty() || line[0] == '#') continue;
    auto cols = split(line, '\t');
    if (cols.size() < 3) {
      std::fprintf(stderr, "coach_bench: bad line: %s\n", line.c_str());
      return 2;
    }
    Context context = cols.size() > 3 ? context_of(cols[3]) : Context{};
    Reply r = understand(cols[1], b, context, now);
    std::string got;
    for (const auto& a : r.actions) got += (got.empty() ? "" : ";") + action_text(a);
    if (got.empty()) got = "-";
    bool ok = got == cols[2];
    ++all;
    auto& tally = per_intent[cols[0]];
    ++tally.second;
    if (ok) {
      ++right;
      ++tally.first;
    } else {
      misses.push_back("[" + cols[0] + "] \"" + cols[1] + "\"\n    want " + cols[2] +
                       "\n    got  " + got + "\n    said " + r.text.substr(0, 160));
    }
  }
  double ms = duration<double, std::milli>(steady_clock::now() - started).count();
  std::printf("coach phrase benchmark: %d utterances, rule engine\n\n", all);
  std::printf("%-14s %8s %8s\n", "intent", "exact", "share");
  for (const auto& [intent, tally] : per_intent) {
    std::printf("%-14s %4d/%-4d %7.1f%%\n", intent.c_str(), tally.first, tally.second,
                100.0 * tally.first / tally.second);
  }
  double share = all ? static_cast<double>(right) / all : 0.0;
  std::printf("\nunderstood exactly: %d/%d = %.1f%% (goal >= %.0f%%: %s)\n", right, all,
              100.0 * share, 100.0 * kGoal, share >= kGoal ? "met" : "NOT met");
  std::printf("time: %.2f ms per utterance\n", all ? ms / all : 0.0);
  if (!misses.empty()) {
    std::printf("\nmisses:\n");
    for (const auto& m : misses) std::printf("  %s\n", m.c_str());
  }
  return 0;
}
