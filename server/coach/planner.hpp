#pragma once
// The rule engine's planner: one message's clauses, each classified, its
// details read and what it refers to resolved, become plan actions and the
// sentences that say them. Inside the rule engine only; coach.hpp is the way in.
//
// planner.cpp       the pipeline for one message: clauses, targets, the reply
// planner_board.cpp reading the board and naming tasks in replies
// planner_create.cpp new tasks and goals
// planner_change.cpp changes to existing tasks and goals, and undo
// planner_answer.cpp questions about the plan, and small talk
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "server/coach/coach.hpp"
#include "server/coach/intents.hpp"
#include "server/coach/slots.hpp"
#include "server/coach/tokens.hpp"

namespace perlune::coach::rules {

// Requests are a few sentences; anything longer is not read for changes.
inline constexpr std::size_t kMaxMessage = 1000;
inline constexpr std::size_t kMaxComment = 1000;

inline constexpr const char* kExamples =
    "You can say things like \"remind me to send the invoice by Friday\", \"new goal: ship the "
    "beta by March\", \"I finished the invoice\" or \"what's next?\"";

bool is_open(const TaskView& t);
// ", <word> <date>" (", due Friday"); nothing without a date.
std::string due_text(const std::optional<Date>& d, Date today, std::string_view word);
// The task in progress changed last, if any.
const TaskView* latest_in_progress(const Board& board);
// The to-do task to suggest next (highest priority, then soonest due),
// leaving out the given ids.
const TaskView* next_up(const Board& board, const std::vector<std::string>& except);
// "- **Title** — In Progress, due <date>"
std::string task_line(const TaskView& t, Date today);
// "**A**, **B** or **C**" (the first three).
std::string list_titles(const std::vector<std::string>& titles);
// Open tasks: in progress, then to-do, then blocked; higher priority first.
std::vector<const TaskView*> open_tasks_sorted(const Board& board);
// A heading and a line per task, at most eight, then how many more.
std::string task_list(const std::string& heading, const std::vector<const TaskView*>& tasks,
                      Date today);
// "one open task", "3 open tasks" (what: "open", ...).
std::string count_tasks(std::size_t n, std::string_view what);

struct Made {
  std::size_t action;
  std::size_t sentence;
};

class Planner {
 public:
  Planner(const std::string& text, const Tokens& tokens, const Board& board, const Context& context,
          const Now& now)
      : text_(text), t_(tokens), board_(board), context_(context), now_(now) {}

  void run_clauses(const std::vector<Span>& clauses);
  // The answer "yes" to "Should I add …?": the title as a new task.
  void add_confirmed(Span title);
  void run_forced(Span clause, std::optional<std::string> task_id,
                  std::optional<std::string> goal_id);
  Reply finish();

 private:
  enum class TargetKind { task, new_task, missing };
  struct Target {
    TargetKind kind = TargetKind::missing;
    const TaskView* task = nullptr;
    std::size_t made = 0;  // index into made_ for a new task
  };

  // Stages for one clause.
  // Handles one clause; false when it was not understood. previous is the
  // intent bare words after it take ("add milk and also eggs").
  bool dispatch(Intent& previous, Span clause);
  bool handle(const Classified& c, Span clause, std::optional<When> clause_date);
  bool handle_each(const Classified& c, Span clause, std::optional<When> clause_date);
  // "sorry, I meant Thursday", "not that one, the other": the last change, corrected.
  bool correction(Span clause);
  void redate(const When& when, Span said);
  void other_one();
  // "3 things: …", "todo list: …": what the words before the colon say for each item.
  bool list_header(Span header);
  // "maybe I should call the dentist": asks before adding.
  bool hedged(Span clause);
  bool past_done(Span clause);
  bool done_by_participle(Span clause);
  bool doubtful_date();

  Target target(Span words, Span clause, const std::vector<std::string>& prefer,
                bool include_dropped, bool empty_means_current);
  const GoalView* goal_target(Span words, Span clause);
  std::vector<std::string> last_reply_tasks() const;
  // "them" and "those" (all) or "it": the tasks of the turn before.
  std::vector<std::string> recent_ids(bool all) const;
  void ask(Span clause, const std::string& kind, const std::vector<std::string>& ids,
           const std::vector<std::string>& titles);
  void say(std::string sentence) { sentences_.push_back(std::move(sentence)); }
  void touch(const std::string& id) { touched_.push_back(id); }
  std::string words(Span s) const { return phrase(text_, t_, s); }
  std::vector<Span> each_object(Span s) const;
  // The words as the engine reads them ("it's" → "it is"), without edge punctuation.
  std::string token_words(Span s) const {
    std::string out;
    for (std::size_t i = s.from; i < s.to; ++i) {
      if (is_punct(t_[i])) continue;
      if (!out.empty()) out += ' ';
      out += t_[i].w;
    }
    return out;
  }
  std::string clause_text(Span s) const {
    if (s.empty()) return "";
    return text_.substr(t_[s.from].begin, t_[s.to - 1].end - t_[s.from].begin);
  }

  // Intents.
  void create_task(Span title_span, std::optional<When> date);
  void create_goal(Span title_span, std::optional<When> date);
  void set_status(Intent intent, const Classified& c, Span clause, std::optional<When> date);
  void reschedule(const Classified& c, Span clause, std::optional<When> date);
  // The words naming what to move, before its new date.
  Span object_before(Span rest, std::size_t date_from) const;
  std::optional<WhenMention> moved_when(Span rest, bool reminder) const;
  std::optional<std::pair<Span, int>> shift_by(Span rest) const;
  void clear_due(const Classified& c, Span clause);
  void goal_target_date(const Classified& c, Span clause, std::optional<When> date);
  void rename(const Classified& c, Span clause);
  void set_priority(const Classified& c, Span clause);
  void link(const Classified& c, Span clause);
  void comment(const Classified& c, Span clause);
  void to_goal(const Classified& c, Span clause);
  void undo();
  void answer(Intent intent, const Classified& c, Span clause);

  std::string created_sentence(const CreateTask& c) const;
  std::string goal_sentence(const CreateGoal& g) const;
  CreateTask* made_task(std::size_t made) {
    return std::get_if<CreateTask>(&reply_.actions[made_[made].action]);
  }
  void rerender(std::size_t made) {
    if (auto* c = made_task(made)) sentences_[made_[made].sentence] = created_sentence(*c);
  }

  const std::string& text_;
  const Tokens& t_;
  const Board& board_;
  const Context& context_;
  const Now& now_;
  Reply reply_;
  std::vector<std::string> sentences_;
  std::vector<Made> made_;
  std::vector<std::string> touched_;
  std::optional<std::string> forced_task_, forced_goal_;
  std::optional<When> carried_date_;
  // Said once for a whole list ("two things for tomorrow: …", "… all due friday").
  std::optional<When> list_date_;
  std::optional<std::string> list_goal_, list_priority_;
  bool in_list_ = false;
  std::optional<std::size_t> last_done_sentence_;
  std::vector<std::size_t> small_talk_;  // sentences that go when real changes are said
  Intent intent_ = Intent::none;         // of the clause being handled
};

}  // namespace perlune::coach::rules
