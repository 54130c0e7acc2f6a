#include "server/coach/coach.hpp"

#include <algorithm>
#include <array>
#include <cctype>
#include <regex>

#include "server/coach/matching.hpp"

namespace perlune::coach {
namespace {

// Requests are a sentence or two; anything longer is not parsed for intents
// (which also keeps the regular expressions on short inputs).
constexpr std::size_t kMaxMessage = 400;
constexpr std::size_t kMaxTitle = 200;
constexpr std::size_t kListLimit = 8;

const char* const kExamples =
    "You can say things like \"remind me to send the invoice by Friday\", \"new goal: ship the "
    "beta by March\", \"I finished the invoice\" or \"what's next?\"";

std::string lower(std::string_view s) {
  std::string out(s);
  for (char& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return out;
}

std::string replace_all(std::string s, std::string_view from, std::string_view to) {
  for (std::size_t pos = 0; (pos = s.find(from, pos)) != std::string::npos; pos += to.size()) {
    s.replace(pos, from.size(), to);
  }
  return s;
}

std::string collapse_spaces(std::string_view s) {
  std::string out;
  bool space = false;
  for (char c : s) {
    auto u = static_cast<unsigned char>(c);
    if (std::isspace(u) || u < 0x20) {
      space = !out.empty();
      continue;
    }
    if (space) out.push_back(' ');
    space = false;
    out.push_back(c);
  }
  return out;
}

std::string trim_punct(std::string s) {
  auto strip = [](unsigned char c) {
    return std::isspace(c) || c == '.' || c == '!' || c == '?' || c == ',' || c == ';' ||
           c == ':' || c == '-' || c == '"' || c == '\'';
  };
  while (!s.empty() && strip(static_cast<unsigned char>(s.back()))) s.pop_back();
  std::size_t i = 0;
  while (i < s.size() && strip(static_cast<unsigned char>(s[i]))) ++i;
  return s.substr(i);
}

// Drops the UTF-8 tail of a cut string so it stays valid.
std::string cut_utf8(std::string s, std::size_t max) {
  if (s.size() <= max) return s;
  s.resize(max);
  while (!s.empty() && (static_cast<unsigned char>(s.back()) & 0xC0) == 0x80) s.pop_back();
  if (!s.empty() && static_cast<unsigned char>(s.back()) >= 0xC0) s.pop_back();
  return s;
}

std::string normalise(std::string_view message) {
  std::string s(message);
  s = replace_all(s, "\xE2\x80\x99", "'");  // typographic apostrophe
  s = replace_all(s, "\xE2\x80\x98", "'");
  s = replace_all(s, "\xE2\x80\x9C", "\"");
  s = replace_all(s, "\xE2\x80\x9D", "\"");
  s = collapse_spaces(s);
  // Courtesy words in front of a request carry no meaning for the plan.
  static const std::regex lead(
      R"(^(?:(?:ok(?:ay)?|so|um+|uh+|hey|hi|coach|perlune|please|well|alright|right)\b[,.!]?\s*)+)",
      std::regex::icase);
  static const std::regex ask(
      R"(^(?:(?:can|could|would|will) you(?: please)?|please|i'?d like you to|i want you to)\s+)",
      std::regex::icase);
  static const std::regex tail(R"([,\s]+(?:please|thanks|thank you|ok|okay)$)", std::regex::icase);
  for (int i = 0; i < 2; ++i) {
    s = trim_punct(s);
    std::string before = s;
    if (s.size() <= kMaxMessage) {
      s = std::regex_replace(s, tail, "");
      s = trim_punct(s);
      std::string without_lead = std::regex_replace(s, lead, "");
      if (!without_lead.empty()) s = without_lead;
      s = std::regex_replace(s, ask, "");
    }
    if (s == before) break;
  }
  return trim_punct(s);
}

std::string md_escape(std::string_view text) {
  std::string out;
  for (char c : text) {
    if (c == '*' || c == '_' || c == '`' || c == '[' || c == ']' || c == '\\' || c == '<' ||
        c == '#' || c == '~' || c == '|') {
      out.push_back('\\');
    }
    out.push_back(c);
  }
  return out;
}

std::string bold(std::string_view title) { return "**" + md_escape(title) + "**"; }

std::string capitalise(std::string s) {
  if (!s.empty()) s[0] = static_cast<char>(std::toupper(static_cast<unsigned char>(s[0])));
  return s;
}

bool is_open(const TaskView& t) {
  return t.status == "pending" || t.status == "in_progress" || t.status == "blocked";
}

std::string status_label(const std::string& status) {
  if (status == "pending") return "To-Do";
  if (status == "in_progress") return "In Progress";
  if (status == "blocked") return "Blocked";
  if (status == "done") return "Done";
  return status;
}

int priority_rank(const std::string& p) { return p == "high" ? 0 : p == "medium" ? 1 : 2; }

struct TitleParts {
  std::string title;
  std::optional<Date> date;
  std::string priority = "medium";
  std::optional<std::string> goal_id;
};

// Takes the date, the priority words and a trailing "for the X goal" out of
// the words that name a new task or goal.
TitleParts split_title(std::string body, Date today, const Board* board) {
  TitleParts parts;
  if (auto d = find_date(body, today)) {
    parts.date = d->date;
    body = body.substr(0, d->begin) + " " + body.substr(d->end);
  }
  static const std::regex high(
      R"(\b(?:it'?s\s+)?(?:urgent(?:ly)?|asap|as soon as possible|high priority|top priority|important)\b)",
      std::regex::icase);
  static const std::regex low(R"(\b(?:low priority|no rush|whenever|some ?time)\b)",
                              std::regex::icase);
  if (std::regex_search(body, high)) {
    parts.priority = "high";
    body = std::regex_replace(body, high, " ");
  } else if (std::regex_search(body, low)) {
    parts.priority = "low";
    body = std::regex_replace(body, low, " ");
  }
  body = collapse_spaces(body);
  if (board != nullptr && !board->goals.empty()) {
    static const std::regex for_goal(
        R"(\s+(?:for|under|towards?|toward|as part of)\s+(?:the\s+|my\s+)?(?:goal\s*:?\s*(.+)|(.+?)\s+goal)$)",
        std::regex::icase);
    std::smatch m;
    if (std::regex_search(body, m, for_goal)) {
      std::string name = m[1].matched ? m[1].str() : m[2].str();
      std::vector<std::string> titles;
      for (const auto& g : board->goals) titles.push_back(g.title);
      auto match = best_title(name, titles);
      if (match.kind == MatchResult::Kind::one) {
        parts.goal_id = board->goals[match.candidates[0]].id;
        body = body.substr(0, static_cast<std::size_t>(m.position(0)));
      }
    }
  }
  // Connector words stranded at the end once the date left ("call Sam on").
  static const std::regex dangling(R"(\s+(?:by|on|before|until|due|for|at|this|the)$)",
                                   std::regex::icase);
  for (int i = 0; i < 3; ++i) body = std::regex_replace(trim_punct(body), dangling, "");
  parts.title = capitalise(cut_utf8(trim_punct(collapse_spaces(body)), kMaxTitle));
  return parts;
}

std::string due_text(const std::optional<Date>& d, Date today, std::string_view word) {
  if (!d) return "";
  return ", " + std::string(word) + " " + short_date(*d, today);
}

std::string goal_title(const Board& board, const std::string& id) {
  for (const auto& g : board.goals) {
    if (g.id == id) return g.title;
  }
  return "";
}

// ---- intents -------------------------------------------------------------

Reply create_task(const std::string& body, const Board& board, Date today) {
  TitleParts p = split_title(body, today, &board);
  if (content_words(p.title).empty()) {
    return {{}, "What should the task be? Try \"remind me to send the invoice by Friday\"."};
  }
  std::string key = lower(p.title);
  for (const auto& t : board.tasks) {
    if (is_open(t) && lower(t.title) == key) {
      return {
          {},
          "You already have " + bold(t.title) + " on your board (" + status_label(t.status) + ")."};
    }
  }
  std::string text = "Added " + bold(p.title);
  if (p.goal_id) text += " to the goal " + bold(goal_title(board, *p.goal_id));
  text += due_text(p.date, today, "due");
  if (p.priority == "high") text += " — marked high priority";
  text += ".";
  return {{CreateTask{p.title, p.priority, p.date, p.goal_id}}, text};
}

Reply create_goal(const std::string& body, const Board& board, Date today) {
  TitleParts p = split_title(body, today, nullptr);
  if (content_words(p.title).empty()) {
    return {{}, "What is the goal? Try \"new goal: ship the beta by March\"."};
  }
  std::string key = lower(p.title);
  for (const auto& g : board.goals) {
    if (g.status != "completed" && lower(g.title) == key) {
      return {{}, "You already have the goal " + bold(g.title) + "."};
    }
  }
  std::string text = "New goal: " + bold(p.title) + due_text(p.date, today, "target") + ".";
  return {{CreateGoal{p.title, p.date}}, text};
}

enum class Change { done, start, block, drop };

struct ChangeInfo {
  const char* status;
  const char* already;
  std::array<const char*, 3> allowed_from;
};

ChangeInfo change_info(Change c) {
  switch (c) {
    case Change::done:
      return {"done", "already done", {"pending", "in_progress", "blocked"}};
    case Change::start:
      return {"in_progress", "already in progress", {"pending", "blocked", "pending"}};
    case Change::block:
      return {"blocked", "already blocked", {"pending", "in_progress", "pending"}};
    case Change::drop:
      return {"dropped", "already dropped", {"pending", "in_progress", "blocked"}};
  }
  return {"", "", {"", "", ""}};
}

std::string list_choices(const Board& board, const std::vector<std::size_t>& idx,
                         const std::vector<std::size_t>& candidates) {
  std::string out;
  std::size_t n = std::min<std::size_t>(candidates.size(), 3);
  for (std::size_t i = 0; i < n; ++i) {
    if (i > 0) out += (i + 1 == n) ? " or " : ", ";
    out += bold(board.tasks[idx[candidates[i]]].title);
  }
  return out;
}

const TaskView* latest_in_progress(const Board& board) {
  const TaskView* best = nullptr;
  for (const auto& t : board.tasks) {
    if (t.status == "in_progress" && (best == nullptr || t.updated_at > best->updated_at)) {
      best = &t;
    }
  }
  return best;
}

const TaskView* next_up(const Board& board, const TaskView* except) {
  const TaskView* best = nullptr;
  for (const auto& t : board.tasks) {
    if (t.status != "pending" || &t == except) continue;
    if (best == nullptr) {
      best = &t;
      continue;
    }
    int pr = priority_rank(t.priority), bpr = priority_rank(best->priority);
    if (pr != bpr) {
      if (pr < bpr) best = &t;
      continue;
    }
    if (t.due &&
        (!best->due || std::chrono::sys_days{*t.due} < std::chrono::sys_days{*best->due})) {
      best = &t;
    }
  }
  return best;
}

Reply change_status(Change change, std::string query, const Board& board, Date today) {
  ChangeInfo info = change_info(change);
  if (auto d = find_date(query, today)) query = query.substr(0, d->begin) + query.substr(d->end);
  query = trim_punct(collapse_spaces(query));
  static const std::regex pronoun(R"(^(?:it|that|this|that one|this one|that task|this task)?$)",
                                  std::regex::icase);
  const TaskView* target = nullptr;
  if (std::regex_match(query, pronoun)) {
    // "I'm done" speaks of the task in progress.
    target = latest_in_progress(board);
    if (target == nullptr || change == Change::start) {
      return {{}, "Which task do you mean? Name it, like \"I finished the invoice\"."};
    }
  } else {
    std::vector<std::size_t> idx;
    std::vector<std::string> titles;
    for (std::size_t i = 0; i < board.tasks.size(); ++i) {
      const auto& t = board.tasks[i];
      if (t.status == "dropped" && change != Change::drop) continue;
      idx.push_back(i);
      titles.push_back(t.title);
    }
    auto match = best_title(query, titles);
    if (match.kind == MatchResult::Kind::none) {
      std::string text =
          "I couldn't find a task like \"" + md_escape(cut_utf8(query, 80)) + "\" on your board.";
      if (change == Change::start) {
        text += " Say \"add a task to " + md_escape(cut_utf8(query, 80)) + "\" to create it.";
      }
      return {{}, text};
    }
    // Among several near titles, prefer the ones the change applies to.
    std::vector<std::size_t> usable;
    for (std::size_t c : match.candidates) {
      const auto& st = board.tasks[idx[c]].status;
      if (std::find(info.allowed_from.begin(), info.allowed_from.end(), st) !=
          info.allowed_from.end()) {
        usable.push_back(c);
      }
    }
    if (match.kind == MatchResult::Kind::ambiguous) {
      if (usable.size() >= 2) {
        double a = title_score(query, titles[usable[0]]);
        double b = title_score(query, titles[usable[1]]);
        if (a - b < 0.12 && !(a > 0.999 && b <= 0.999)) {
          return {{}, "Which one do you mean: " + list_choices(board, idx, usable) + "?"};
        }
      }
      if (usable.empty()) {
        return {{}, "Which one do you mean: " + list_choices(board, idx, match.candidates) + "?"};
      }
      target = &board.tasks[idx[usable[0]]];
    } else {
      target = &board.tasks[idx[match.candidates[0]]];
    }
  }
  if (target->status == info.status) {
    return {{}, bold(target->title) + " is " + info.already + "."};
  }
  if (std::find(info.allowed_from.begin(), info.allowed_from.end(), target->status) ==
      info.allowed_from.end()) {
    return {{},
            bold(target->title) + " is " + status_label(target->status) + " — I left it as it is."};
  }
  Reply r;
  r.actions.push_back(SetTaskStatus{target->id, info.status});
  switch (change) {
    case Change::done: {
      r.text = "Nice work — marked " + bold(target->title) + " as done.";
      if (const TaskView* next = next_up(board, target)) {
        r.text += " Next up: " + bold(next->title) + ".";
      }
      break;
    }
    case Change::start:
      r.text = "Moved " + bold(target->title) + " to In Progress. Go for it!";
      break;
    case Change::block:
      r.text = "Marked " + bold(target->title) + " as blocked.";
      break;
    case Change::drop:
      r.text = "Dropped " + bold(target->title) + ".";
      break;
  }
  return r;
}

Reply link_task(const std::string& task_query, const std::string& goal_query, const Board& board) {
  std::vector<std::string> goal_titles;
  for (const auto& g : board.goals) goal_titles.push_back(g.title);
  auto gm = best_title(goal_query, goal_titles);
  if (gm.kind == MatchResult::Kind::none) {
    return {{}, "I couldn't find a goal like \"" + md_escape(cut_utf8(goal_query, 80)) + "\"."};
  }
  if (gm.kind == MatchResult::Kind::ambiguous) {
    return {{},
            "Which goal do you mean: " + bold(board.goals[gm.candidates[0]].title) + " or " +
                bold(board.goals[gm.candidates[1]].title) + "?"};
  }
  const GoalView& goal = board.goals[gm.candidates[0]];
  std::vector<std::size_t> idx;
  std::vector<std::string> titles;
  for (std::size_t i = 0; i < board.tasks.size(); ++i) {
    if (board.tasks[i].status == "dropped") continue;
    idx.push_back(i);
    titles.push_back(board.tasks[i].title);
  }
  auto tm = best_title(task_query, titles);
  if (tm.kind == MatchResult::Kind::none) {
    return {{},
            "I couldn't find a task like \"" + md_escape(cut_utf8(task_query, 80)) +
                "\" on your board."};
  }
  if (tm.kind == MatchResult::Kind::ambiguous) {
    return {{}, "Which one do you mean: " + list_choices(board, idx, tm.candidates) + "?"};
  }
  const TaskView& task = board.tasks[idx[tm.candidates[0]]];
  if (task.goal_id == goal.id) {
    return {{}, bold(task.title) + " is already part of " + bold(goal.title) + "."};
  }
  return {{LinkTaskToGoal{task.id, goal.id}},
          "Linked " + bold(task.title) + " to the goal " + bold(goal.title) + "."};
}

std::string task_line(const TaskView& t, Date today) {
  std::string line = "- " + bold(t.title) + " — " + status_label(t.status);
  if (t.due) line += ", due " + short_date(*t.due, today);
  return line;
}

Reply whats_next(const Board& board, Date today) {
  const TaskView* current = latest_in_progress(board);
  const TaskView* next = next_up(board, nullptr);
  if (current != nullptr) {
    std::string text = "You're on " + bold(current->title) + due_text(current->due, today, "due") +
                       ". Keep going!";
    if (next != nullptr) text += " After that: " + bold(next->title) + ".";
    return {{}, text};
  }
  if (next != nullptr) {
    return {{},
            "Next up: " + bold(next->title) + due_text(next->due, today, "due") + ". Say \"start " +
                md_escape(lower(next->title)) + "\" when you begin."};
  }
  for (const auto& t : board.tasks) {
    if (t.status == "blocked") {
      return {{},
              "Only blocked tasks are left, like " + bold(t.title) + ". What would unblock it?"};
    }
  }
  return {{},
          "Your board is clear. What would you like to work on? Say \"remind me to …\" to "
          "add a task."};
}

Reply on_my_plate(const Board& board, Date today) {
  std::vector<const TaskView*> open;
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
  if (open.empty()) {
    return {{}, "Nothing on your plate right now. Say \"remind me to …\" to add a task."};
  }
  std::string text = open.size() == 1
                         ? "You have one open task:\n"
                         : "You have " + std::to_string(open.size()) + " open tasks:\n";
  for (std::size_t i = 0; i < open.size() && i < kListLimit; ++i) {
    text += "\n" + task_line(*open[i], today);
  }
  if (open.size() > kListLimit) {
    text += "\n\n…and " + std::to_string(open.size() - kListLimit) + " more on the board.";
  }
  return {{}, text};
}

struct Rule {
  std::regex re;
  Reply (*handle)(const std::smatch& m, const std::string& original, const Board& board,
                  Date today);
};

std::string group_text(const std::smatch& m, const std::string& original, int group) {
  if (!m[group].matched) return "";
  return original.substr(static_cast<std::size_t>(m.position(group)),
                         static_cast<std::size_t>(m.length(group)));
}

template <Change C>
Reply change_rule(const std::smatch& m, const std::string& original, const Board& board,
                  Date today) {
  std::string q = group_text(m, original, 1);
  if (q.empty() && m.size() > 2) q = group_text(m, original, 2);
  return change_status(C, q, board, today);
}

const std::vector<Rule>& rules() {
  static const std::vector<Rule> list = [] {
    std::vector<Rule> r;
    auto add = [&](const char* re, auto fn) {
      r.push_back(Rule{std::regex(re, std::regex::icase | std::regex::ECMAScript), fn});
    };
    // Small talk.
    add(R"(^(?:hi|hello|hey|good (?:morning|afternoon|evening)|yo)(?: there)?$)",
        [](const std::smatch&, const std::string&, const Board&, Date) -> Reply {
          return {{}, std::string("Hi! What's on your mind? ") + kExamples + "."};
        });
    add(R"(^(?:(?:thanks|thank you|thx|cheers)(?: (?:a lot|so much|coach))?|great|perfect|cool|nice|nice one)$)",
        [](const std::smatch&, const std::string&, const Board&, Date) -> Reply {
          return {{}, "You're welcome — I'm here when you need me."};
        });
    add(R"(^(?:help|what can you do|how does this work)$)",
        [](const std::smatch&, const std::string&, const Board&, Date) -> Reply {
          return {{}, std::string("I keep your plan. ") + kExamples + "."};
        });
    // Questions about the board.
    add(R"(^(?:so\s+)?(?:what'?s|what is|whats) (?:next|up next|my next task)|^what (?:should|do|can) i (?:do|work on|tackle)(?: next| now)?|^what now$|^next task$|^what'?s the plan)",
        [](const std::smatch&, const std::string&, const Board& b, Date t) {
          return whats_next(b, t);
        });
    add(R"(^(?:what'?s|what is|whats) on my (?:plate|list|board|agenda|todo list|to-do list)|^what (?:do i have|have i got|are my tasks)|^(?:show|list|tell me|read)(?: me)? (?:my |all my |the )?(?:tasks|plan|board|to-?dos|list)|^my (?:tasks|plan|todos))",
        [](const std::smatch&, const std::string&, const Board& b, Date t) {
          return on_my_plate(b, t);
        });
    // Goals before tasks: "add a goal to …" must not become a task.
    add(R"(^(?:(?:add|create|set|make|start)\s+(?:a\s+|my\s+)?(?:new\s+)?goal(?:\s*[:—-]\s*|\s+to\s+|\s+of\s+|\s+)|new goal(?:\s*[:—-]\s*|\s+to\s+|\s+)|goal\s*:\s*|my (?:new |next )?goal is(?: to)?\s+|i want to achieve\s+)(.+)$)",
        [](const std::smatch& m, const std::string& o, const Board& b, Date t) {
          return create_goal(group_text(m, o, 1), b, t);
        });
    // Creating tasks.
    add(R"(^(?:remind me|add a task|new task|add a to-?do|create a task)(?: to)?$)",
        [](const std::smatch&, const std::string&, const Board&, Date) -> Reply {
          return {{}, "What should the task be? Try \"remind me to send the invoice by Friday\"."};
        });
    add(R"(^(?:remind me (?:to|that i (?:need|have) to|about)|(?:add|create|make|put)\s+(?:a\s+|an\s+)?(?:new\s+)?(?:task|to-?do|reminder)(?:\s+(?:to|for))?|new (?:task|to-?do)(?:\s+to)?|task|to-?do|i (?:need|have|want|got|ought) to|i'?ve got to|i gotta|i must|i should|i'?ll need to|remember to|don'?t (?:let me )?forget to|note to self)(?:\s*[:—-]\s*|\s+)(.+)$)",
        [](const std::smatch& m, const std::string& o, const Board& b, Date t) {
          return create_task(group_text(m, o, 1), b, t);
        });
    add(R"(^(?:add|put)\s+(.+?)\s+(?:to|on) my (?:list|tasks|plate|board|to-?do list|plan)$)",
        [](const std::smatch& m, const std::string& o, const Board& b, Date t) {
          return create_task(group_text(m, o, 1), b, t);
        });
    // Linking names a goal explicitly.
    add(R"(^(?:link|connect|attach|tie|put|move|file|add|assign)\s+(?:the\s+)?(?:task\s+)?(.+?)\s+(?:task\s+)?(?:to|under|with|into|on)\s+(?:the\s+|my\s+)?(?:goal\s*:?\s*(.+)|(.+?)\s+goal)$)",
        [](const std::smatch& m, const std::string& o, const Board& b, Date) {
          std::string goal = m[2].matched ? group_text(m, o, 2) : group_text(m, o, 3);
          return link_task(group_text(m, o, 1), goal, b);
        });
    add(R"(^(?:the\s+)?(.+?)\s+(?:task\s+)?(?:is|belongs)\s+(?:part of|for|under|to)\s+(?:the\s+|my\s+)?(?:goal\s*:?\s*(.+)|(.+?)\s+goal)$)",
        [](const std::smatch& m, const std::string& o, const Board& b, Date) {
          std::string goal = m[2].matched ? group_text(m, o, 2) : group_text(m, o, 3);
          return link_task(group_text(m, o, 1), goal, b);
        });
    // Status changes by title.
    add(R"(^(?:i\s+)?(?:have\s+|'ve\s+|just\s+|already\s+)*(?:finished|completed|wrapped up|done with|got done with|knocked out|ticked off|closed)\s*(.*)$)",
        change_rule<Change::done>);
    add(R"(^(?:i'?m|i am|we'?re)\s+(?:all\s+|now\s+)?(?:done|finished)(?:\s+with)?\s*(.*)$)",
        change_rule<Change::done>);
    add(R"(^(?:mark|set|move|put)\s+(.+?)\s+(?:as\s+|to\s+)?(?:done|complete|completed|finished)$)",
        change_rule<Change::done>);
    add(R"(^(?:the\s+)?(.+?)\s+is\s+(?:now\s+)?(?:done|finished|complete|completed)$)",
        change_rule<Change::done>);
    add(R"(^(?:finish|complete|close|tick off|check off)\s+(.+)$)", change_rule<Change::done>);
    add(R"(^(?:done|finished)$)", change_rule<Change::done>);
    add(R"(^(?:mark|set|move|put)\s+(.+?)\s+(?:as\s+|to\s+|in\s+|into\s+)(?:in\s+progress|doing|started|active)$)",
        change_rule<Change::start>);
    add(R"(^(?:i'?m\s+|i am\s+|let'?s\s+|i'?ll\s+|i will\s+|i'?m going to\s+|now\s+)?(?:start|starting|begin|beginning|work on|working on|start on|starting on|starting with|start with|tackle|tackling|pick up|picking up|focus on|focusing on)\s+(.+)$)",
        change_rule<Change::start>);
    add(R"(^(?:i'?m\s+|i am\s+)?(?:blocked|stuck)\s+(?:on|with|by)\s+(.+)$)",
        change_rule<Change::block>);
    add(R"(^(?:mark\s+)?(?:the\s+)?(.+?)\s+(?:is\s+|as\s+)(?:blocked|stuck)(?:\s.*)?$)",
        change_rule<Change::block>);
    add(R"(^block\s+(.+)$)", change_rule<Change::block>);
    add(R"(^(?:drop|cancel|forget about|forget|remove|delete|scrap|abandon|skip|never ?mind)\s+(.+)$)",
        change_rule<Change::drop>);
    add(R"(^(?:the\s+)?(.+?)\s+is\s+(?:no longer needed|cancell?ed|not needed|off)$)",
        change_rule<Change::drop>);
    add(R"(^i (?:don'?t|do not) (?:need|have) to\s+(.+?)\s+any ?more$)", change_rule<Change::drop>);
    // A bare "add …" last, so the specific forms above win.
    add(R"(^add\s+(.+)$)", [](const std::smatch& m, const std::string& o, const Board& b, Date t) {
      return create_task(group_text(m, o, 1), b, t);
    });
    return r;
  }();
  return list;
}

}  // namespace

Reply understand(std::string_view message, const Board& board, const Context&, const Now& now) {
  Date today = now.today;
  std::string text = normalise(message);
  if (text.empty()) {
    return {{}, std::string("I didn't catch anything there. ") + kExamples + "."};
  }
  if (text.size() > kMaxMessage) {
    return {{}, "That's a lot to take in at once — could you tell me one thing at a time?"};
  }
  std::string low = lower(text);
  for (const auto& rule : rules()) {
    std::smatch m;
    if (std::regex_search(low, m, rule.re)) return rule.handle(m, text, board, today);
  }
  return {{}, std::string("I'm not sure what to change in your plan. ") + kExamples + "."};
}

Result<Reply> RuleCoach::respond(std::string_view message, const Board& board,
                                 const Context& context, const Now& now) {
  return understand(message, board, context, now);
}

std::string plain_text(std::string_view markdown) {
  std::string out;
  for (std::size_t i = 0; i < markdown.size(); ++i) {
    char c = markdown[i];
    if (c == '\\' && i + 1 < markdown.size()) {
      out.push_back(markdown[++i]);
      continue;
    }
    if (c == '*' || c == '`' || c == '#' || c == '>' || c == '~') continue;
    if (c == '_' && (i == 0 || i + 1 == markdown.size() ||
                     !std::isalnum(static_cast<unsigned char>(markdown[i - 1])) ||
                     !std::isalnum(static_cast<unsigned char>(markdown[i + 1])))) {
      continue;
    }
    if (c == '[') continue;
    if (c == ']' && i + 1 < markdown.size() && markdown[i + 1] == '(') {
      std::size_t close = markdown.find(')', i);
      if (close != std::string_view::npos) i = close;
      continue;
    }
    if (c == '-' && (i == 0 || markdown[i - 1] == '\n') && i + 1 < markdown.size() &&
        markdown[i + 1] == ' ') {
      ++i;
      continue;
    }
    out.push_back(c);
  }
  return collapse_spaces(out);
}

}  // namespace perlune::coach
