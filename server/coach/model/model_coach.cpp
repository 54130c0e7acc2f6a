/*
 * Turns a chat model's tool calls into coach actions plus a reply text, and hands the message to
 * the rule engine when that fails. respond() goes through ask_model(), which builds the request
 * and passes the answer to reply_from_answer(). There the calls are parsed against the board,
 * repeats are merged, and check_asked_for() compares the resulting actions with the user's
 * message. The reply text is either the model's own words or sentences composed by Describe.
 * Failures come back to respond() as Result errors or exceptions, and both end in a log line and a
 * rule-based answer.
 */
#include "server/coach/model/model_coach.hpp"

#include <algorithm>
#include <array>
#include <cctype>
#include <exception>
#include <set>
#include <string>

#include "common/logging.hpp"
#include "server/coach/action_text.hpp"
#include "server/coach/dates.hpp"
#include "server/coach/matching.hpp"
#include "server/coach/model/prompt.hpp"
#include "server/coach/model/tools.hpp"
#include "server/coach/slots.hpp"
#include "server/coach/text.hpp"

namespace perlune::coach::model {
namespace {

using Json = nlohmann::json;

constexpr std::size_t kMaxReplyBytes = 2000;

// Words that say the user wants something gone; matched as word beginnings
// ("dropped", "cancelling").
constexpr std::array<std::string_view, 14> kRemovalWords = {
    "drop",    "cancel", "remov",  "delet",  "scrap", "ditch", "abandon",
    "discard", "trash",  "forget", "forgot", "nix",   "skip",  "clear"};
constexpr std::array<std::string_view, 4> kRemovalPhrases = {"no longer", "get rid", "not doing",
                                                             "won't do"};
constexpr std::array<std::string_view, 3> kUndoWords = {"undo", "revert", "back"};

// The last element is the word being built. A separator opens a new one just when the current word
// has text, so runs of spaces or punctuation give no empty words: "Don't  drop it!" becomes
// "don't", "drop", "it".
std::vector<std::string> words_of(std::string_view text) {
  std::vector<std::string> words(1);
  for (char c : text) {
    auto u = static_cast<unsigned char>(c);
    // Bytes from 0x80 up count as letters, which keeps words in multi-byte UTF-8 whole. The cast
    // to unsigned char above is needed because isalnum and tolower are undefined for negative
    // values.
    if (std::isalnum(u) || c == '\'' || u >= 0x80) {
      words.back().push_back(static_cast<char>(std::tolower(u)));
    } else if (!words.back().empty()) {
      words.emplace_back();
    }
  }
  if (words.back().empty()) words.pop_back();
  return words;
}

// The starts must be lower case, since words_of() has already lowered the words they are compared
// with.
bool has_word_start(const std::vector<std::string>& words, const auto& starts) {
  return std::any_of(words.begin(), words.end(), [&](const std::string& w) {
    return std::any_of(starts.begin(), starts.end(),
                       [&](std::string_view s) { return w.starts_with(s); });
  });
}

bool asks_for_removal(std::string_view message) {
  if (has_word_start(words_of(message), kRemovalWords)) return true;
  // The phrases contain a space, so a word-by-word match could not find them; they are searched
  // for in the message as a whole.
  std::string text = lower(collapse_spaces(message));
  return std::any_of(kRemovalPhrases.begin(), kRemovalPhrases.end(),
                     [&](std::string_view p) { return text.find(p) != std::string::npos; });
}

// The pointer refers into board.tasks, so it is valid only while that vector is neither changed
// nor destroyed. An id that is not on the board gives null.
const TaskView* find_task(const Board& board, const std::string& id) {
  for (const auto& t : board.tasks) {
    if (t.id == id) return &t;
  }
  return nullptr;
}

const GoalView* find_goal(const Board& board, const std::string& id) {
  for (const auto& g : board.goals) {
    if (g.id == id) return &g;
  }
  return nullptr;
}

std::string task_title(const Board& board, const std::string& id) {
  const TaskView* t = find_task(board, id);
  // An id missing from the board is shown as it is, so a sentence can still be composed.
  return t != nullptr ? t->title : id;
}

std::string goal_title(const Board& board, const std::string& id) {
  const GoalView* g = find_goal(board, id);
  return g != nullptr ? g->title : id;
}

// One sentence per change, in the words the rule-based coach uses.
struct Describe {
  // Both references are borrowed and must outlive this object. The board is the one from before
  // the actions, which is why a rename can show the old title from the board and the new one from
  // the action.
  const Board& board;
  const Context& context;
  Date today;

  std::string task(const std::string& id) const { return bold(task_title(board, id)); }
  std::string goal(const std::string& id) const { return bold(goal_title(board, id)); }
  std::string date(Date d) const { return short_date(d, today); }
  std::string when(Date d, const std::optional<TimeOfDay>& time) const {
    return when_text(When{d, time}, today);
  }

  std::string operator()(const CreateTask& t) const {
    std::string text = "Added " + bold(t.title);
    if (t.goal_id) text += " to the goal " + goal(*t.goal_id);
    // A reminder time is mentioned just together with a due date; without a date it is left out of
    // the sentence.
    if (t.due) text += ", due " + when(*t.due, t.remind_time);
    if (t.priority == "high") text += " — marked high priority";
    return text + ".";
  }
  std::string operator()(const CreateGoal& g) const {
    return "New goal: " + bold(g.title) + (g.target ? ", target " + date(*g.target) : "") + ".";
  }
  std::string operator()(const SetTaskStatus& s) const {
    if (s.status == "done") return "Marked " + task(s.task_id) + " as done.";
    if (s.status == "in_progress") return "Moved " + task(s.task_id) + " to In Progress.";
    if (s.status == "blocked") return "Marked " + task(s.task_id) + " as blocked.";
    if (s.status == "dropped") return "Dropped " + task(s.task_id) + ".";
    // Any status not tested above ends up here, "pending" among them.
    return "Moved " + task(s.task_id) + " back to To-Do.";
  }
  std::string operator()(const LinkTaskToGoal& l) const {
    return "Linked " + task(l.task_id) + " to the goal " + goal(l.goal_id) + ".";
  }
  std::string operator()(const SetTaskDue& d) const {
    if (!d.due) return "Cleared the due date of " + task(d.task_id) + ".";
    return task(d.task_id) + " is now due " + when(*d.due, d.remind_time) + ".";
  }
  std::string operator()(const RenameTask& r) const {
    return "Renamed " + task(r.task_id) + " to " + bold(r.title) + ".";
  }
  std::string operator()(const SetTaskPriority& p) const {
    return "Set " + task(p.task_id) + " to " + p.priority + " priority.";
  }
  std::string operator()(const AddComment& c) const {
    return "Added a note to " + task(c.task_id) + ".";
  }
  std::string operator()(const TaskToGoal& t) const {
    return "Made " + task(t.task_id) + " a goal.";
  }
  std::string operator()(const RenameGoal& r) const {
    return "Renamed the goal " + goal(r.goal_id) + " to " + bold(r.title) + ".";
  }
  std::string operator()(const SetGoalTarget& t) const {
    if (!t.target) return "Cleared the target date of the goal " + goal(t.goal_id) + ".";
    return "The goal " + goal(t.goal_id) + " now targets " + date(*t.target) + ".";
  }
  std::string operator()(const Undo&) const {
    std::string text = "Undone:";
    for (const auto& line : context.undo_summary) text += " " + line;
    // The composed text is used when the context has a summary: with "Added **Book flights**" it
    // reads "Undone: Added **Book flights**".
    return context.undo_summary.empty() ? "Undid the last change." : text;
  }
};

// The model's own words, kept short; images go, since a picture from the
// model would make the page fetch an address the model chose.
std::string own_words(const std::string& content) {
  std::string text = cut_utf8(valid_utf8(content), kMaxReplyBytes);
  for (std::size_t at = text.find("!["); at != std::string::npos; at = text.find("![", at)) {
    text.erase(at, 1);
  }
  return text;
}

bool blank(std::string_view s) { return s.find_first_not_of(" \t\r\n") == std::string_view::npos; }

// A tool name as it may appear in a log line.
std::string loggable(std::string_view name) {
  std::string out;
  // Keeps at most 40 bytes and replaces whatever is not a letter, digit or underscore, so a name
  // chosen by the model cannot break the log line: "a b" followed by a newline becomes "a?b?".
  for (char c : name.substr(0, 40)) {
    out.push_back(std::isalnum(static_cast<unsigned char>(c)) || c == '_' ? c : '?');
  }
  return out;
}

}  // namespace

Result<void> check_asked_for(const std::vector<Action>& actions, std::string_view message,
                             const Board& board) {
  // A set, so a task that is both finished and dropped in one answer counts once.
  std::set<std::string> ended;  // tasks finished or dropped
  bool drops = false;
  for (const auto& action : actions) {
    if (const auto* s = std::get_if<SetTaskStatus>(&action)) {
      if (s->status == "dropped") drops = true;
      if (s->status == "dropped" || s->status == "done") ended.insert(s->task_id);
    } else if (const auto* t = std::get_if<TaskToGoal>(&action)) {
      ended.insert(t->task_id);  // the task leaves the board
    } else if (std::holds_alternative<Undo>(action)) {
      // "take that back" passes through "back"; "looks good, thanks" has none of the words and
      // refuses the answer.
      if (!has_word_start(words_of(message), kUndoWords)) return fail("an undo nobody asked for");
    }
  }
  if (drops && !asks_for_removal(message)) return fail("a drop the message did not ask for");
  if (ended.size() > 1) {
    for (const auto& id : ended) {
      const TaskView* t = find_task(board, id);
      if (t == nullptr || words_found(t->title, message) < 0.5) {
        return fail("ends " + std::to_string(ended.size()) +
                    " tasks the message does not all name");
      }
    }
  }
  return {};
}

Result<Reply> reply_from_answer(const ChatAnswer& answer, std::string_view message,
                                const Board& board, const Context& context, const Now& now) {
  // Checked before any call is parsed: 12 calls pass, 13 refuse the answer.
  if (answer.tool_calls.size() > kMaxToolCalls) {
    return fail(std::to_string(answer.tool_calls.size()) + " tool calls in one answer");
  }
  Reply reply;
  std::size_t dropped = 0;
  for (const auto& call : answer.tool_calls) {
    if (!is_coach_tool(call.name)) return fail("unknown tool \"" + loggable(call.name) + "\"");
    auto actions = actions_from_call(call, board, context);
    if (!actions) {
      // Counts calls, not actions, because one call can yield several actions, as a correction
      // that moves a status from one task to another does.
      ++dropped;
      continue;
    }
    for (auto& action : *actions) {
      // A call the model repeated is still one change.
      const std::string key = action_text(action);
      // Actions are compared by their text form, so two calls that both give "status|t3|dropped"
      // leave one action, and the first occurrence sets the order.
      if (std::none_of(reply.actions.begin(), reply.actions.end(),
                       [&](const Action& a) { return action_text(a) == key; })) {
        reply.actions.push_back(std::move(action));
      }
    }
  }
  // Runs on the collected list, because several ended tasks can be spread over several calls.
  if (auto asked = check_asked_for(reply.actions, message, board); !asked) {
    return fail("refused: " + asked.error());
  }
  // Calls that all turned out invalid are an error, so the rules get a try. An answer without
  // calls is different: it is plain conversation and is handled below.
  if (!answer.tool_calls.empty() && reply.actions.empty()) {
    return fail("none of the " + std::to_string(answer.tool_calls.size()) +
                " tool calls was valid");
  }
  if (answer.tool_calls.empty()) {
    if (blank(answer.content)) return fail("an empty answer");
    reply.text = own_words(answer.content);
    return reply;
  }
  // The model's words may speak of a change that was left out; then the
  // reply is composed from what is actually done.
  if (dropped == 0 && !blank(answer.content)) {
    reply.text = own_words(answer.content);
    return reply;
  }
  // Also reached when all calls were valid but the model sent no words with them.
  Describe describe{board, context, now.today};
  for (const auto& action : reply.actions) {
    if (!reply.text.empty()) reply.text += " ";
    reply.text += std::visit(describe, action);
  }
  // At least one action has been described by now, so the leading space joins two sentences.
  if (dropped > 0) {
    reply.text += dropped == 1
                      ? " I left out one change I could not make."
                      : " I left out " + std::to_string(dropped) + " changes I could not make.";
  }
  return reply;
}

ModelCoach::ModelCoach(ChatSettings settings) : client_(std::move(settings)) {}

Result<Reply> ModelCoach::ask_model(std::string_view message, const Board& board,
                                    const Context& context, const Now& now) const {
  // The model name is not set here; the client adds it to the body. With "auto" the model may
  // answer in words alone, which reply_from_answer() accepts.
  Json request = {{"messages", build_messages(message, board, context, now)},
                  {"tools", coach_tools()},
                  {"tool_choice", "auto"},
                  {"temperature", 0}};
  auto answer = client_.complete(std::move(request));
  if (!answer) return fail(answer.error());
  return reply_from_answer(*answer, message, board, context, now);
}

Result<Reply> ModelCoach::respond(std::string_view message, const Board& board,
                                  const Context& context, const Now& now) {
  std::string why;
  try {
    auto reply = ask_model(message, board, context, now);
    if (reply) {
      // Tells the caller which engine answered.
      reply->engine = "model";
      return reply;
    }
    why = reply.error();
  } catch (const std::exception& e) {
    why = e.what();
  }
  logging::get("perlune::server::coach")
      ->warn("model engine: {}; the rule-based coach answered instead", why);
  // The rules' result is returned unchanged, so a failure of theirs does reach the caller.
  return rules_.respond(message, board, context, now);
}

}  // namespace perlune::coach::model
