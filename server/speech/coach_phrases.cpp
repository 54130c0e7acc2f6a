/*
 * Makes sentences of the kind people say to a task coach, each a list of words, by filling the
 * slots of fixed shapes. fill copies a shape's plain words and asks its callback for each {slot};
 * coach_sentences answers from the lists here through a seeded generator, title_sentences answers
 * with the caller's titles and a running counter. Both take dates from make_dates, which
 * multiplies weekdays, months and numbers into whole phrases. Fillers are picked by index, so
 * adding, removing or reordering an entry changes which sentences come out for the same arguments.
 */
#include "server/speech/coach_phrases.hpp"

#include <array>
#include <random>
#include <string_view>

namespace perlune::speech::phrases {
namespace {

using List = std::vector<std::string_view>;

// Everyday tasks, said the way people say them after "remind me to".
const List kTasks = {
    "call the bank",
    "send the invoice",
    "pay rent",
    "pay the electricity bill",
    "renew my passport",
    "book flights",
    "book a table for friday",
    "water the plants",
    "write the quarterly report",
    "review the pull request",
    "fix the login bug",
    "email the landlord",
    "call mom",
    "call sam",
    "buy groceries",
    "pick up the dry cleaning",
    "clean the kitchen",
    "do the laundry",
    "take out the trash",
    "walk the dog",
    "prepare the slides",
    "finish the slides for the board meeting",
    "update the budget",
    "file the expense report",
    "submit my timesheet",
    "schedule a dentist appointment",
    "book a doctor's appointment",
    "cancel the gym membership",
    "order new glasses",
    "reply to the client",
    "reply to sarah's email",
    "read the contract",
    "sign the lease",
    "send the contract",
    "follow up with the recruiter",
    "prepare for the interview",
    "update my resume",
    "write the blog post",
    "record the podcast",
    "edit the video",
    "plan the team offsite",
    "organize the files",
    "back up my laptop",
    "update the website",
    "deploy the new release",
    "write unit tests",
    "refactor the parser",
    "merge the branch",
    "review the design doc",
    "write the documentation",
    "set up the meeting with marketing",
    "draft the newsletter",
    "proofread the article",
    "print the tickets",
    "charge the car",
    "get a haircut",
    "buy a birthday present for dad",
    "wrap the presents",
    "bake a cake",
    "return the library books",
    "mow the lawn",
    "fix the leaking tap",
    "paint the bedroom",
    "go for a run",
    "go to the gym",
    "meditate for ten minutes",
    "stretch",
    "drink more water",
    "study for the exam",
    "practice guitar",
    "learn the new chords",
    "finish the book",
    "write in my journal",
    "check the mail",
    "answer emails",
    "clear my inbox",
    "plan next week",
    "review my goals",
    "call the plumber",
    "call the insurance company",
    "renew the car insurance",
    "book the car service",
    "pay the credit card",
    "transfer money to savings",
    "do my taxes",
    "send the tax documents to the accountant",
    "make a dentist appointment",
    "pick up the kids",
    "buy milk",
    "buy coffee",
    "order pizza",
    "call grandma",
    "text alex",
    "message the team",
    "post the update",
    "share the report",
    "test the app",
    "fix the build",
    "close the ticket",
    "triage the bugs",
    "ship the feature",
    "write the proposal",
    "send the quote",
    "invoice the client",
    "chase the payment",
    "book the venue",
    "confirm the catering",
    "send the invitations",
    "update the roadmap",
    "prepare the demo",
    "rehearse the talk",
    "write the summary",
    "make the slides",
    "clean the garage",
    "sort the recycling",
    "vacuum the living room",
    "change the sheets",
};

// Things named as tasks rather than said as actions ("I finished the report").
const List kThings = {
    "the report",     "the invoice",
    "the slides",     "the presentation",
    "the budget",     "the proposal",
    "the contract",   "the dishes",
    "the laundry",    "the taxes",
    "the email",      "the emails",
    "the bug",        "the bug fix",
    "the review",     "the code review",
    "the draft",      "the design",
    "the demo",       "the release",
    "the migration",  "the interview",
    "the call",       "the meeting",
    "the bank call",  "the quarterly report",
    "the blog post",  "the newsletter",
    "the homework",   "the workout",
    "the run",        "the essay",
    "the chapter",    "the survey",
    "the onboarding", "the expense report",
    "the timesheet",  "the spreadsheet",
    "the backlog",    "the tests",
    "that",           "it",
    "this",           "the first one",
    "the last one",   "the second one",
    "everything",
};

// Each goal starts with a bare verb, since shapes such as "my goal is to {goal}" put it straight
// after "to".
const List kGoals = {
    "ship the beta",
    "learn spanish",
    "run a marathon",
    "run a half marathon",
    "lose ten pounds",
    "read twelve books this year",
    "save for a house",
    "get promoted",
    "launch the website",
    "finish the thesis",
    "write a novel",
    "learn to code",
    "get fit",
    "launch the product",
    "grow the newsletter",
    "hire two engineers",
    "pay off the credit card",
    "learn the piano",
    "move to a new apartment",
    "plan the wedding",
    "get my driver's license",
    "learn to swim",
    "build the mobile app",
    "close the funding round",
    "improve my sleep",
    "cook more at home",
    "spend more time with family",
    "reach ten thousand users",
    "publish the paper",
    "pass the certification",
    "renovate the kitchen",
    "start a business",
    "travel to japan",
};

// Shared by both generators: coach_sentences draws from it at random, title_sentences steps
// through its 30 entries by counter.
const List kPeople = {
    "sam",        "sarah",          "alex",        "mom",           "dad",          "my manager",
    "the client", "the team",       "john",        "maria",         "the landlord", "legal",
    "finance",    "design",         "the vendor",  "the bank",      "my boss",      "david",
    "emma",       "the accountant", "marketing",   "support",       "the designer", "michael",
    "lisa",       "chris",          "the plumber", "the recruiter", "jessica",      "tom",
};

const List kWeekdays = {"monday", "tuesday",  "wednesday", "thursday",
                        "friday", "saturday", "sunday"};
// The spelling matters beyond the text: make_dates uses the number of letters in a name to choose
// which days of the month it is paired with.
const List kMonths = {"january", "february", "march",     "april",   "may",      "june",
                      "july",    "august",   "september", "october", "november", "december"};
const List kRelative = {
    "today",
    "tomorrow",
    "tonight",
    "this morning",
    "this afternoon",
    "this evening",
    "tomorrow morning",
    "tomorrow afternoon",
    "tomorrow night",
    "the day after tomorrow",
    "next week",
    "next weekend",
    "this weekend",
    "the end of the week",
    "end of the week",
    "end of next week",
    "the end of next week",
    "end of the month",
    "the end of the month",
    "end of day",
    "the end of the day",
    "next month",
    "later today",
    "later",
    "this week",
    "early next week",
    "in the morning",
    "after lunch",
    "before lunch",
    "asap",
    "soon",
    "end of the year",
    "next year",
    "this month",
    "the end of june",
    "end of the quarter",
};
const List kUnits = {"minutes", "hours", "days", "weeks", "months"};
const List kPriorities = {"high", "low", "medium", "urgent", "top"};
const List kStatuses = {"done",    "finished", "complete", "in progress",
                        "blocked", "started",  "on hold",  "dropped"};
// Draws go by index, so repeating an entry weighs it: one listed three times among these twelve
// comes up about a quarter of the time.
const List kPolite = {"",
                      "",
                      "",
                      "please",
                      "can you",
                      "could you",
                      "i need to",
                      "i have to",
                      "i want to",
                      "i should",
                      "don't let me forget to",
                      "i must"};

// The request shapes. {task} {thing} {goal} {person} {date} {when} {prio}
// {status} {n} {title} are slots; "|" separates alternatives chosen at random.
const List kTemplates = {
    "remind me to {task}",
    "remind me to {task} {date}",
    "remind me to {task} {when}",
    "remind me {date} to {task}",
    "please remind me to {task} {date}",
    "can you remind me to {task} {date}",
    "could you remind me to {task}",
    "{polite} {task} {date}",
    "{task} {date}",
    "{task}",
    "{polite} {task}",
    "add a task to {task}",
    "add a task to {task} {date}",
    "add {task} to my list",
    "add {task} to my tasks",
    "add {task} for {date}",
    "new task {task}",
    "new task {task} {date}",
    "create a task to {task}",
    "put {task} on my list",
    "todo {task}",
    "to do {task}",
    "i need to {task} {date}",
    "i have to {task} {date}",
    "i want to {task} {date}",
    "new goal {goal}",
    "new goal {goal} by {month}",
    "new goal {goal} {date}",
    "my goal is to {goal}",
    "i want to {goal} by {month}",
    "add a goal to {goal}",
    "set a goal to {goal} by {date}",
    "create a goal {goal}",
    "goal {goal}",
    "i finished {thing}",
    "i finished {task}",
    "i'm done with {thing}",
    "i've done {thing}",
    "i did {thing}",
    "done with {thing}",
    "{thing} is done",
    "{thing} is finished",
    "mark {thing} as {status}",
    "mark {thing} {status}",
    "mark it as {status}",
    "mark it done",
    "i completed {thing}",
    "finished {task}",
    "i just finished {thing}",
    "check off {thing}",
    "push {thing} to {date}",
    "push it to {date}",
    "move {thing} to {date}",
    "move it to {date}",
    "postpone {thing} to {date}",
    "postpone {thing} until {date}",
    "reschedule {thing} for {date}",
    "delay {thing} by {n} {unit}",
    "push {thing} back a day",
    "push it back {n} {unit}",
    "change the due date to {date}",
    "make it due {date}",
    "{thing} is due {date}",
    "due {date}",
    "set {thing} for {date}",
    "rename {thing} to {task}",
    "rename it to {task}",
    "call it {task}",
    "change the title to {task}",
    "make it {prio} priority",
    "make {thing} {prio} priority",
    "set the priority to {prio}",
    "{thing} is {prio} priority",
    "this is urgent",
    "that's urgent",
    "lower the priority",
    "i'm stuck on {thing}",
    "i'm stuck on {thing} waiting on {person}",
    "i'm blocked on {thing}",
    "i'm blocked on {thing} waiting for {person}",
    "i'm waiting on {person} for {thing}",
    "{thing} is blocked",
    "waiting on {person}",
    "i'm working on {thing}",
    "i'm starting on {thing}",
    "start {thing}",
    "i started {thing}",
    "let's work on {thing}",
    "i'm on {thing} now",
    "delete {thing}",
    "drop {thing}",
    "cancel {thing}",
    "remove {thing}",
    "forget {thing}",
    "link {thing} to the goal {goal}",
    "add {thing} to the goal {goal}",
    "{thing} is part of {goal}",
    "what's next",
    "what should i do next",
    "what's on my plate",
    "what's on my plate today",
    "what's on my plate {date}",
    "what do i have {date}",
    "what's due {date}",
    "what's due today",
    "show me my tasks",
    "show my goals",
    "what are my goals",
    "list my tasks",
    "what am i working on",
    "how am i doing",
    "how am i doing on {goal}",
    "what's left",
    "what did i finish today",
    "what's overdue",
    "am i on track",
    "what's the plan for {date}",
    "what's my next task",
    "what should i focus on",
    "what's most important today",
    "undo",
    "undo that",
    "never mind",
    "cancel that",
    "scratch that",
    "forget it",
    "no wait",
    "go back",
    "that's wrong",
    "not that one",
    "the other one",
    "yes",
    "no",
    "yes please",
    "no thanks",
    "okay",
    "thanks",
    "thank you",
    "stop",
    "help",
    "hello",
    "good morning",
    "remind me at {time} to {task}",
    "remind me to {task} at {time}",
    "remind me to {task} {date} at {time}",
    "{task} at {time}",
    "{task} {date} at {time}",
    "set a reminder for {time}",
    "set a reminder to {task} in {n} {unit}",
    "remind me in {n} {unit}",
    "remind me in {n} {unit} to {task}",
    "block {n} hours for {thing}",
    "i have {n} hours for {thing}",
    "spend {n} minutes on {thing}",
    "i'll do it {date}",
    "i'll do {thing} {date}",
    "do it {date}",
    "let's do it {date}",
    "it's due on the {ordinal}",
    "the deadline is {month} {ordinal}",
    "it's due {month} {ordinal}",
    "i took a break",
    "i'm back",
    "i'm taking a break",
    "pause for {n} minutes",
    "i got distracted",
    "i'm procrastinating",
    "i need a break",
    "let's plan my day",
    "plan my week",
    "what's my schedule",
    "i have a meeting {date}",
    "meeting with {person} {date}",
    "call {person} {date}",
    "email {person} about {thing}",
    "ask {person} about {thing}",
    "follow up with {person} {date}",
    "send {thing} to {person}",
    "share {thing} with {person}",
    "{person} needs {thing} by {date}",
    "remind me to call {person} {date}",
};

// Builds the list group by group: 36 relative phrases, 91 with weekdays, 93 with bare ordinals,
// 750 with month and day, 84 with months alone and 77 lengths of time, 1131 in all. The order is
// fixed, and both generators pick by index, so a phrase added early moves everything after it.
std::vector<std::string> make_dates() {
  std::vector<std::string> d(kRelative.begin(), kRelative.end());
  for (auto wd : kWeekdays) {
    std::string w(wd);
    // The spaces sit inside the beginnings and endings, so plain joining gives "on next monday" or
    // "monday at noon".
    for (const char* pre : {"", "on ", "by ", "next ", "this ", "before ", "until ", "on next "})
      d.push_back(pre + w);
    for (const char* post : {" morning", " afternoon", " evening", " night", " at noon"})
      d.push_back(w + post);
  }
  for (int n = 1; n <= 31; ++n) {
    std::string o = lm::ordinal_words(n);
    d.push_back("on the " + o);
    d.push_back("by the " + o);
    d.push_back("the " + o);
    for (auto m : kMonths) {
      std::string ms(m);
      // The sum of day and letter count thins the pairs without a draw, and each month keeps 10 or
      // 11 days. March has 5 letters, so day 1 is in (6) and days 2 and 3 are out (7, 8). Of 372
      // pairs 125 pass, and each gives six wordings.
      if ((n + static_cast<int>(ms.size())) % 3 == 0) {  // a third of the month-day pairs
        d.push_back(ms + " " + o);
        d.push_back("on " + ms + " " + o);
        d.push_back("by " + ms + " " + o);
        d.push_back(ms + " the " + o);
        d.push_back("the " + o + " of " + ms);
        d.push_back("on the " + o + " of " + ms);
      }
    }
  }
  for (auto m : kMonths) {
    std::string ms(m);
    for (const char* pre : {"in ", "by ", "end of ", "by the end of ", "early ", "mid ", "next "})
      d.push_back(pre + ms);
  }
  for (int n = 1; n <= 12; ++n) {
    for (auto u : kUnits) d.push_back("in " + lm::number_words(n) + " " + std::string(u));
  }
  for (int n : {15, 20, 30, 45, 90}) d.push_back("in " + lm::number_words(n) + " minutes");
  for (const char* s : {"in an hour", "in half an hour", "in a minute", "in a few minutes",
                        "in a couple of hours", "in a day", "in a week", "in a couple of days",
                        "in a few days", "in a month", "in a year", "in two weeks"})
    d.push_back(s);
  return d;
}

// Twelve wordings for each of twelve hours and five fixed phrases, 149 in all. None starts with
// "at", because the shapes write it themselves, as in "{task} at {time}".
std::vector<std::string> make_times() {
  std::vector<std::string> t = {"noon", "midnight", "lunch", "lunchtime", "the end of the day"};
  for (int h = 1; h <= 12; ++h) {
    std::string hw = lm::number_words(h);
    t.push_back(hw);
    t.push_back(hw + " o'clock");
    t.push_back(hw + " am");
    t.push_back(hw + " pm");
    t.push_back(hw + " thirty");
    t.push_back(hw + " fifteen");
    t.push_back(hw + " forty five");
    t.push_back(hw + " in the morning");
    t.push_back(hw + " in the afternoon");
    t.push_back("half past " + hw);
    t.push_back("quarter past " + hw);
    t.push_back("quarter to " + hw);
  }
  return t;
}

std::vector<std::string> make_counts() {
  std::vector<std::string> n = {"a", "an", "a few", "a couple of", "half an"};
  for (int i = 1; i <= 20; ++i) n.push_back(lm::number_words(i));
  for (int i : {25, 30, 40, 45, 50, 60, 90, 100}) n.push_back(lm::number_words(i));
  return n;
}

// Splits at spaces and copies each word into out, so text may be a temporary. Other white space
// stays inside a word, and an empty text adds nothing.
void append_words(lm::Sentence& out, std::string_view text) {
  std::size_t i = 0;
  while (i < text.size()) {
    // A space at i gives j == i, an empty word that is skipped, so leading and double spaces leave
    // no empty words. Without a further space j becomes the size, the last word is taken, and i
    // passes the end.
    std::size_t j = text.find(' ', i);
    if (j == std::string_view::npos) j = text.size();
    if (j > i) out.emplace_back(text.substr(i, j - i));
    i = j + 1;
  }
}

// Fills a template; `pick` chooses a filler for a slot.
template <class Pick>
lm::Sentence fill(std::string_view tmpl, Pick&& pick) {
  // For "push {thing} back a day" the passes give "push", then whatever pick returns for "thing",
  // then "back a day" as the rest. A filler of several words is split like the shape's own text,
  // so the sentence holds single words only.
  lm::Sentence out;
  std::size_t i = 0;
  while (i < tmpl.size()) {
    std::size_t open = tmpl.find('{', i);
    if (open == std::string_view::npos) {
      append_words(out, tmpl.substr(i));
      break;
    }
    append_words(out, tmpl.substr(i, open - i));
    // Each '{' needs its '}' in the shape. Without one, find gives npos, close + 1 wraps to 0 and
    // the loop would start over without end.
    std::size_t close = tmpl.find('}', open);
    // pick may return a std::string: the temporary lives until append_words has copied its words.
    // An empty answer leaves the slot out with no gap.
    append_words(out, pick(tmpl.substr(open + 1, close - open - 1)));
    i = close + 1;
  }
  return out;
}

// Verbs a title may start with; other titles also get "the" in front when
// named as a thing ("I finished the quarterly report").
bool starts_with_verb(const lm::Sentence& words) {
  // The array size is written by hand and must match the list. More words than 60 do not compile;
  // fewer leave empty entries at the end that the loop still compares.
  static const std::array<std::string_view, 60> verbs = {
      "call",     "send",   "pay",      "renew",  "book",   "water",     "write",  "review",
      "fix",      "email",  "buy",      "pick",   "clean",  "do",        "take",   "walk",
      "prepare",  "finish", "update",   "file",   "submit", "schedule",  "cancel", "order",
      "reply",    "read",   "sign",     "follow", "record", "edit",      "plan",   "organize",
      "back",     "deploy", "refactor", "merge",  "draft",  "proofread", "print",  "charge",
      "get",      "wrap",   "bake",     "return", "mow",    "paint",     "go",     "study",
      "practice", "learn",  "check",    "answer", "clear",  "make",      "test",   "ship",
      "launch",   "run",    "set",      "start"};
  if (words.empty()) return false;
  for (auto v : verbs) {
    if (words[0] == v) return true;
  }
  // Not verbs, but a title such as "my thesis" already has its own determiner, and another "the"
  // would give "the my thesis". The match is exact, so "My" would not count. "quarterly report"
  // passes neither test and gets the article.
  return words[0] == "the" || words[0] == "a" || words[0] == "my" || words[0] == "an";
}

}  // namespace

// Builds the list afresh on each call, with the same content and order as the lone date phrases
// that end coach_sentences. It reads the namespace lists, so it must not run before they are
// built, for instance while another file's globals are initialised.
std::vector<std::string> date_phrases() { return make_dates(); }

// Returns count sentences from the shapes, then the date phrases, so the result is longer than
// count by 1131, even for a count of 0. The same count and seed give the same sentences in the
// same order.
std::vector<lm::Sentence> coach_sentences(std::size_t count, std::uint32_t seed) {
  // Kept as function statics: built once, on the first call, and alive for good, which the views
  // handed out by any rely on.
  static const std::vector<std::string> dates = make_dates();
  static const std::vector<std::string> times = make_times();
  static const std::vector<std::string> counts = make_counts();
  std::mt19937 rng(seed);
  // rng() % n rather than a distribution: the same draws on every library.
  auto any = [&](const auto& list) -> std::string_view { return list[rng() % list.size()]; };
  std::vector<std::string> ordinals;
  for (int n = 1; n <= 31; ++n) ordinals.push_back(lm::ordinal_words(n));
  std::vector<lm::Sentence> out;
  out.reserve(count);
  for (std::size_t i = 0; i < count; ++i) {
    // Shapes go in turn, not by draw, so each gets its share; a count below the number of shapes
    // leaves the last ones out.
    std::string_view tmpl = kTemplates[i % kTemplates.size()];
    out.push_back(fill(tmpl, [&](std::string_view slot) -> std::string_view {
      if (slot == "task") return any(kTasks);
      // A {thing} costs two draws: the first takes a task one time in three, the second picks the
      // entry. Any change in the number of draws shifts the later fillers for the same seed.
      if (slot == "thing") return rng() % 3 == 0 ? any(kTasks) : any(kThings);
      if (slot == "goal") return any(kGoals);
      if (slot == "person") return any(kPeople);
      if (slot == "date") return any(dates);
      // An odd draw gives a date; an even one leaves the word "at" as the end of the sentence, as
      // in "remind me to pay rent at", cut off before the time.
      if (slot == "when") return rng() % 2 ? any(dates) : std::string_view("at");
      if (slot == "time") return any(times);
      if (slot == "month") return any(kMonths);
      if (slot == "ordinal") return any(ordinals);
      if (slot == "prio") return any(kPriorities);
      if (slot == "status") return any(kStatuses);
      if (slot == "n") return any(counts);
      if (slot == "unit") return any(kUnits);
      if (slot == "polite") return any(kPolite);
      return "";
    }));
  }
  // Every date phrase once on its own, so each is known whole.
  for (const auto& d : dates) {
    // The empty sentence goes in first and is filled in place. No draws are made here, so this
    // tail is the same for every seed.
    out.push_back({});
    append_words(out.back(), d);
  }
  return out;
}

// Puts each title through all 26 shapes, twice when it does not start with a verb: "call the bank"
// gives 26 sentences, "quarterly report" 52. The result depends on the order of the titles too,
// because the counter that picks dates and people runs on across them.
std::vector<lm::Sentence> title_sentences(const std::vector<std::string>& titles) {
  // The shape listed twice is there twice in the output, so the bare title weighs double. Shapes
  // with {thing} name the title as something that exists, and only they take the added "the".
  static const List shapes = {
      "{title}",
      "{title}",
      "{title} {date}",
      "remind me to {title}",
      "remind me to {title} {date}",
      "add a task to {title}",
      "add {title}",
      "new task {title}",
      "new goal {title}",
      "new goal {title} by {date}",
      "i finished {thing}",
      "i'm done with {thing}",
      "mark {thing} as done",
      "{thing} is done",
      "push {thing} to {date}",
      "move {thing} to {date}",
      "i'm stuck on {thing}",
      "i'm stuck on {thing} waiting on {person}",
      "i'm working on {thing}",
      "start {thing}",
      "make {thing} high priority",
      "rename {thing} to",
      "delete {thing}",
      "how am i doing on {thing}",
      "link {thing} to the goal",
      "{thing} is due {date}",
  };
  static const std::vector<std::string> dates = make_dates();
  std::vector<lm::Sentence> out;
  std::uint32_t draw = 0;
  for (const auto& title : titles) {
    // A title that leaves no words is passed over and gives no sentences.
    lm::Sentence words = lm::spoken_words(title);
    if (words.empty()) continue;
    bool article = !starts_with_verb(words);
    std::string said;
    for (const auto& w : words) said += (said.empty() ? "" : " ") + w;
    for (auto shape : shapes) {
      // The second variant differs through "the" in {thing} and through the dates and people,
      // since the counter has moved on; the bare "{title}" shape comes out the same both times.
      for (int variant = 0; variant < (article ? 2 : 1); ++variant) {
        // This callback returns a std::string, not a view as in coach_sentences, because "the " +
        // said is made on the spot and a view of it would dangle.
        out.push_back(fill(shape, [&](std::string_view slot) -> std::string {
          ++draw;
          if (slot == "title") return said;
          if (slot == "thing") return variant ? "the " + said : said;
          // The product wraps at 32 bits and spreads neighbouring counts over the list. For a
          // first title said as "pay rent", the third shape reaches {date} with draw 4:
          // 10617743044 wraps to 2027808452, and modulo 1131 that is 98, "friday evening".
          if (slot == "date") return dates[(draw * 2654435761u) % dates.size()];
          if (slot == "person") return std::string(kPeople[draw % kPeople.size()]);
          return "";
        }));
      }
    }
  }
  return out;
}

}  // namespace perlune::speech::phrases
