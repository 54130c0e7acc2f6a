// Questions about the plan ("what's next?", "what's overdue?"), and small talk.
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

// Answers one question or piece of small talk by reading the board and handing finished text to
// say(). No case here pushes a plan action or touches a task. Questions about open tasks start
// from open_tasks_sorted(), so filtered lists keep its order unless they are sorted again by date.
// Dates are compared with now_.today. The clause and the slots matter just for goal_tasks, which
// needs slot "g" to resolve its goal; intents that are not questions or small talk fall through
// without a word.
void Planner::answer(Intent intent, const Classified& c, Span clause) {
  const Date today = now_.today;
  switch (intent) {
    case Intent::hello:
      say(std::string("Hi! What's on your mind? ") + kExamples + ".");
      return;
    case Intent::thanks:
      say("You're welcome — I'm here when you need me.");
      return;
    case Intent::help:
      say(std::string("I keep your plan. ") + kExamples + ".");
      return;
    case Intent::no_thanks:
      say("OK — I'm here when you need me.");
      return;
    case Intent::whats_next: {
      const TaskView* current = latest_in_progress(board_);
      const TaskView* next = next_up(board_, {});
      if (current != nullptr) {
        std::string text = "You're on " + bold(current->title) +
                           due_text(current->due, today, "due") + ". Keep going!";
        // next_up() looks at pending tasks alone, so the task named here can't be the one in
        // progress named just before.
        if (next != nullptr) text += " After that: " + bold(next->title) + ".";
        say(text);
        return;
      }
      if (next != nullptr) {
        say("Next up: " + bold(next->title) + due_text(next->due, today, "due") + ". Say \"start " +
            md_escape(lower(next->title)) + "\" when you begin.");
        return;
      }
      // Getting here means nothing is in progress or pending, so a blocked task is the one open
      // kind left. The first in board order serves as the example.
      for (const auto& t : board_.tasks) {
        if (t.status == "blocked") {
          say("Only blocked tasks are left, like " + bold(t.title) + ". What would unblock it?");
          return;
        }
      }
      say("Your board is clear. What would you like to work on? Say \"remind me to …\" to add a "
          "task.");
      return;
    }
    case Intent::plate: {
      auto open = open_tasks_sorted(board_);
      if (open.empty()) {
        say("Nothing on your plate right now. Say \"remind me to …\" to add a task.");
        return;
      }
      // The heading counts every open task, while task_list() may show fewer lines.
      say(task_list(open.size() == 1 ? "You have one open task:"
                                     : "You have " + std::to_string(open.size()) + " open tasks:",
                    open, today));
      return;
    }
    case Intent::due_today:
    case Intent::overdue:
    case Intent::this_week: {
      using std::chrono::sys_days;
      // c_encoding() runs from 0 for Sunday to 6 for Saturday, and the week ends on Sunday. On a
      // Wednesday, (7 - 3) % 7 puts the end four days ahead; on a Sunday, the % 7 turns 7 into 0,
      // so the week ends today.
      int wd = static_cast<int>(std::chrono::weekday{sys_days{today}}.c_encoding());
      sys_days week_end = sys_days{today} + std::chrono::days{(7 - wd) % 7};
      std::vector<const TaskView*> due, late;
      for (const TaskView* t : open_tasks_sorted(board_)) {
        // Leaving out undated tasks here is what lets by_date read the due dates without a check.
        if (!t->due) continue;
        sys_days d{*t->due};
        // Late tasks are gathered for all three questions, since the answers for today and this
        // week mention them too. A late task never lands in both lists.
        if (d < sys_days{today})
          late.push_back(t);
        else if (intent == Intent::due_today ? d == sys_days{today} : d <= week_end)
          due.push_back(t);
      }
      auto by_date = [](const TaskView* a, const TaskView* b) {
        return sys_days{*a->due} < sys_days{*b->due};
      };
      // The stable sort keeps tasks due on the same day in their earlier order: in progress before
      // pending, then higher priority first.
      std::stable_sort(due.begin(), due.end(), by_date);
      std::stable_sort(late.begin(), late.end(), by_date);
      if (intent == Intent::overdue) {
        say(late.empty()
                ? "Nothing is overdue — nice."
                : task_list("You have " + count_tasks(late.size(), "overdue") + ":", late, today));
        return;
      }
      std::string when = intent == Intent::due_today ? "today" : "this week";
      std::string text =
          due.empty() ? "Nothing is due " + when + "." : task_list("Due " + when + ":", due, today);
      if (!late.empty()) {
        // After a list the note needs a blank line to stand apart; after the single sentence
        // "Nothing is due today." a space is enough.
        text += (due.empty() ? " " : "\n\n") + std::string("Also ") +
                count_tasks(late.size(), "overdue") + " — say \"what's overdue?\" to see " +
                (late.size() == 1 ? "it." : "them.");
      }
      say(text);
      return;
    }
    case Intent::goals_list: {
      if (board_.goals.empty()) {
        say("You have no goals yet. Say \"new goal: …\" to set one.");
        return;
      }
      std::string text = "Your goals:\n";
      for (const auto& g : board_.goals) {
        std::size_t open = 0;
        for (const auto& t : board_.tasks) {
          // Done and dropped tasks don't count, and a goal left with none is still listed.
          if (t.goal_id == g.id && is_open(t)) ++open;
        }
        text += "\n- " + bold(g.title) + " — " +
                (open == 0 ? std::string("no open tasks") : count_tasks(open, "open")) +
                due_text(g.target, today, "target");
      }
      say(text);
      return;
    }
    case Intent::goal_tasks: {
      const GoalView* g = goal_target(c.slots.at("g"), clause);
      // Without a resolved goal there is nothing to list, and this case adds no sentence of its
      // own.
      if (g == nullptr) return;
      std::vector<const TaskView*> tasks;
      for (const TaskView* t : open_tasks_sorted(board_)) {
        if (t->goal_id == g->id) tasks.push_back(t);
      }
      say(tasks.empty()
              ? bold(g->title) + " has no open tasks. Say \"add … for the " +
                    md_escape(lower(g->title)) + " goal\" to give it one."
              : task_list(bold(g->title) + " — " + count_tasks(tasks.size(), "open") + ":", tasks,
                          today));
      return;
    }
    default:
      return;
  }
}

}  // namespace perlune::coach::rules
