/*
 * Feeds messages to understand with a small board and a set moment, then compares the actions,
 * written out by action_text, and the reply. Two suites are driven by tables: Understand takes
 * whole messages, SplitClauses just the splitting and filler steps. The plain tests cover what a
 * table row can't carry, such as time zones, an empty board, earlier turns, undo, and random or
 * broken bytes. Whatever carries over from one message to the next is passed in as Context by the
 * test itself.
 */
#include "server/coach/coach.hpp"
#include "server/coach/action_text.hpp"
#include "server/coach/clauses.hpp"
#include "server/coach/tokens.hpp"

#include "common/iso_time.hpp"

#include <gtest/gtest.h>

#include <random>

namespace perlune::coach {
namespace {

using namespace std::chrono;

// Now{kTuesday} leaves the time of day at its default. The row "in 2 hours" expects 14:00, so that
// default has to be noon.
constexpr Date kTuesday{year{2026}, March, day{3}};

Board sample_board() {
  Board b;
  b.tasks = {
      {"t1", "Send the invoice", "pending", "medium", std::nullopt, std::nullopt, "2026-03-01"},
      {"t2", "Write the quarterly report", "in_progress", "medium", std::nullopt,
       Date{year{2026}, March, day{10}}, "2026-03-02"},
      {"t3", "Call the bank", "pending", "high", std::nullopt, std::nullopt, "2026-03-01"},
      {"t4", "Review pull request", "blocked", "low", std::nullopt, std::nullopt, "2026-03-01"},
      {"t5", "Book flights", "done", "medium", std::nullopt, std::nullopt, "2026-03-01"},
      {"t6", "Write report summary", "pending", "low", std::nullopt, std::nullopt, "2026-03-01"},
      {"t7", "Old idea", "dropped", "low", std::nullopt, std::nullopt, "2026-03-01"},
  };
  b.goals = {{"g1", "Ship the beta", "active", std::nullopt},
             {"g2", "Get fit", "active", std::nullopt}};
  return b;
}

std::string describe(const Action& a) { return action_text(a); }

// One message with its full outcome. Several actions are written with ";" between them, without a
// space, in the order they are planned.
struct CoachCase {
  const char* said;
  const char* action;  // nullptr: the plan stays as it is
  const char* reply;   // exact reply, or its start when it ends with "…"
};

// Filled by two tables, Utterances and Changes, whose names keep their cases apart in the test
// output.
class Understand : public ::testing::TestWithParam<CoachCase> {};

// Compares actions and reply separately, since a reply may claim a change that no action carries,
// or the reverse. The reply is printed on failure because it usually tells which reading was
// chosen.
TEST_P(Understand, ChangesThePlanAndSaysSo) {
  const auto& c = GetParam();
  Reply r = understand(c.said, sample_board(), Context{}, Now{kTuesday});
  std::string got;
  for (const auto& a : r.actions) got += (got.empty() ? "" : ";") + describe(a);
  EXPECT_EQ(got, c.action == nullptr ? "" : c.action) << c.said << " -> " << r.text;
  std::string expected = c.reply;
  // "…" takes three bytes in UTF-8, so its own size is taken off rather than 1. As the mark means
  // "starts with", a reply that really ends in it can't be checked exactly.
  if (expected.ends_with("…")) {
    expected.resize(expected.size() - std::string("…").size());
    // substr shortens itself when the reply is shorter than the expected start, so that case fails
    // the comparison instead of throwing.
    EXPECT_EQ(r.text.substr(0, expected.size()), expected) << c.said << " -> " << r.text;
  } else {
    EXPECT_EQ(r.text, expected) << c.said;
  }
}

// Rows worth knowing before changing the rules: "on Tuesday" said on a Tuesday is a week later,
// March 10. A reminder for a task already on the board adds no second one. "quartely" still finds
// the quarterly report, and finishing a task names the next one, here the high-priority bank call.
// Rows with nullptr matter as much as the others, as they pin down what must not change the plan.
INSTANTIATE_TEST_SUITE_P(
    Utterances, Understand,
    ::testing::Values(
        CoachCase{"Remind me to send the contract by Friday.",
                  "task|Send the contract|medium|2026-03-06|-",
                  "Added **Send the contract**, due Fri, Mar 6."},
        CoachCase{"add a task to call Sam tomorrow", "task|Call Sam|medium|2026-03-04|-",
                  "Added **Call Sam**, due Wed, Mar 4."},
        CoachCase{"I need to renew my passport", "task|Renew my passport|medium|-|-",
                  "Added **Renew my passport**."},
        CoachCase{"Can you remind me to water the plants on Tuesday please?",
                  "task|Water the plants|medium|2026-03-10|-",
                  "Added **Water the plants**, due Tue, Mar 10."},
        CoachCase{"add a task to fix the login bug asap", "task|Fix the login bug|high|-|-",
                  "Added **Fix the login bug** — marked high priority."},
        CoachCase{"add a task to write docs for the beta goal", "task|Write docs|medium|-|g1",
                  "Added **Write docs** to the goal **Ship the beta**."},
        CoachCase{"todo: pay rent in 2 weeks", "task|Pay rent|medium|2026-03-17|-",
                  "Added **Pay rent**, due Tue, Mar 17."},
        CoachCase{"remind me to send the invoice", nullptr,
                  "You already have **Send the invoice** on your board (To-Do)."},
        CoachCase{"remind me to", nullptr, "What should the task be?…"},
        CoachCase{"New goal: learn Spanish by June", "goal|Learn Spanish|2026-06-01",
                  "New goal: **Learn Spanish**, target Mon, Jun 1."},
        CoachCase{"new goal: ship the beta", nullptr,
                  "You already have the goal **Ship the beta**."},
        CoachCase{"I finished the invoice", "status|t1|done",
                  "Nice work — marked **Send the invoice** as done. Next up: **Call the bank**."},
        CoachCase{"I finished the quartely report", "status|t2|done", "Nice work — marked …"},
        CoachCase{"I'm done", "status|t2|done",
                  "Nice work — marked **Write the quarterly report** as done. Next up: **Call the "
                  "bank**."},
        CoachCase{"I finished the report", nullptr,
                  "Did you mean **Write the quarterly report** or **Write report summary**?"},
        CoachCase{"the invoice is done", "status|t1|done", "Nice work — marked …"},
        CoachCase{"I’m starting on the bank call", "status|t3|in_progress",
                  "Moved **Call the bank** to In Progress. Go for it!"},
        CoachCase{"start the quarterly report", nullptr,
                  "**Write the quarterly report** is already in progress."},
        CoachCase{"I'm blocked on the invoice", "status|t1|blocked",
                  "Marked **Send the invoice** as blocked."},
        CoachCase{"cancel the invoice", "status|t1|dropped", "Dropped **Send the invoice**."},
        CoachCase{"drop book flights", nullptr, "**Book flights** is Done — I left it as it is."},
        CoachCase{"I finished the dishes", nullptr,
                  "I couldn't find a task like \"the dishes\" on your board."},
        CoachCase{"link the invoice to the beta goal", "link|t1|g1",
                  "Linked **Send the invoice** to the goal **Ship the beta**."},
        CoachCase{"link the invoice to the holiday goal", nullptr,
                  "I couldn't find a goal like \"holiday\"."},
        CoachCase{"what's next?", nullptr,
                  "You're on **Write the quarterly report**, due Tue, Mar 10. Keep going! After "
                  "that: **Call the bank**."},
        CoachCase{"What’s on my plate", nullptr,
                  "You have 5 open tasks:\n\n- **Write the quarterly report** — In Progress, due "
                  "Tue, Mar 10\n- **Call the bank** — To-Do\n- **Send the invoice** — To-Do\n- "
                  "**Write report summary** — To-Do\n- **Review pull request** — Blocked"},
        CoachCase{"blah blah blah", nullptr, "I'm not sure what to change in your plan.…"},
        CoachCase{"   ", nullptr, "I didn't catch anything there.…"}));

// "Tomorrow" and "today" are the user's, wherever the user is and whatever
// day it is in UTC at that moment.
TEST(Understand, DaysAreTheUsersInTheirZone) {
  // The expected day is stored as text because it goes straight into the middle of the action
  // string built below.
  struct ZoneCase {
    const char* instant_utc;  // when the message arrives
    int offset_minutes;
    const char* said;
    const char* due;
    const char* zone_text;
  };
  // The two Auckland-time rows share one instant: at +13:00 it is already Wednesday, so tomorrow
  // is March 5, while at offset 0 it is Tuesday and tomorrow is March 4. "On wednesday" at -05:00
  // must give March 4; counted from the UTC day, itself a Wednesday, it would land a week later.
  const ZoneCase cases[] = {
      // 23:30 in India is still Tuesday there, already 18:00 in UTC.
      {"2026-03-03T18:00:00Z", 5 * 60 + 30, "add call Sam tomorrow", "2026-03-04", "+05:30"},
      // 23:30 in New York on Tuesday: Wednesday 04:30 in UTC.
      {"2026-03-04T04:30:00Z", -5 * 60, "add call Sam tomorrow", "2026-03-04", "-05:00"},
      {"2026-03-04T04:30:00Z", -5 * 60, "add call Sam today", "2026-03-03", "-05:00"},
      {"2026-03-04T04:30:00Z", -5 * 60, "add call Sam on wednesday", "2026-03-04", "-05:00"},
      // 00:15 on Wednesday in Auckland is Tuesday 11:15 in UTC.
      {"2026-03-03T11:15:00Z", 13 * 60, "add call Sam tomorrow", "2026-03-05", "+13:00"},
      {"2026-03-03T11:15:00Z", 0, "add call Sam tomorrow", "2026-03-04", "UTC"},
  };
  for (const auto& c : cases) {
    // Parsing can fail, so the result is asserted before it is dereferenced; a typo in a row then
    // stops the test with that row's text.
    auto at = common::parse_iso_timestamp(c.instant_utc);
    ASSERT_TRUE(at) << c.instant_utc;
    FixedOffsetZone zone{minutes{c.offset_minutes}};
    // The instant is cut to whole seconds and turned into the user's local day and time here. From
    // this point understand works with local values alone, which is why the offset isn't passed to
    // it.
    const Now now = now_at(floor<seconds>(*at), zone);
    // Offset 0 is written as "UTC", not "+00:00".
    EXPECT_EQ(now.zone, c.zone_text) << c.instant_utc;
    Reply r = understand(c.said, sample_board(), Context{}, now);
    // Asserted, not just expected, because the next check reads the first action.
    ASSERT_EQ(r.actions.size(), 1u) << c.said << " at " << c.instant_utc;
    EXPECT_EQ(describe(r.actions[0]),
              std::string("task|Call Sam|medium|") + c.due + "|-")
        << c.said << " at " << c.instant_utc << " in " << c.zone_text;
  }
}

// With no tasks there is nothing to suggest and nothing "it" could mean, so one message gets a
// statement and the other a question. 20 is the length of "Your board is clear.", which leaves the
// rest of that reply open.
TEST(Understand, EmptyBoardAnswersQuestionsWithoutChanges) {
  Board empty;
  EXPECT_EQ(understand("what's next", empty, Context{}, Now{kTuesday}).text.substr(0, 20),
            "Your board is clear.");
  auto r = understand("I finished it", empty, Context{}, Now{kTuesday});
  EXPECT_TRUE(r.actions.empty());
  EXPECT_EQ(r.text, "Which task do you mean? Name it, like \"I finished the invoice\".");
}

// The title is stored exactly as typed and escaped just in the reply. Escaping it earlier would
// put backslashes on the board and double them in the next reply. The square brackets are escaped,
// which is enough to keep "[link](x)" from turning into a link.
TEST(Understand, TitlesAreEscapedInMarkdown) {
  auto r = understand("remind me to fix *bold* [link](x)", Board{}, Context{}, Now{kTuesday});
  ASSERT_EQ(r.actions.size(), 1u);
  EXPECT_EQ(describe(r.actions[0]), "task|Fix *bold* [link](x)|medium|-|-");
  EXPECT_EQ(r.text, "Added **Fix \\*bold\\* \\[link\\](x)**.");
}

// Whatever arrives, the coach answers and never files an empty or oversized title.
TEST(Understand, SurvivesArbitraryInput) {
  // A fixed seed repeats the same sequence of raw numbers on each run. The standard leaves the
  // distributions to the library, so the texts may differ between platforms.
  std::mt19937 rng(12345);
  // Fragments of real requests, so that random order reaches deep into the rules: half dates such
  // as "end of" or "march 31", verbs without objects, a long dash, and the byte FF, which can't
  // occur in valid UTF-8.
  const std::vector<std::string> words = {
      "remind", "me",      "to",     "add",  "a",     "task",   "goal", "new",
      ":",      "by",      "friday", "in",   "3",     "days",   "i",    "finished",
      "the",    "invoice", "start",  "drop", "link",  "what's", "next", "\xE2\x80\x94",
      "\xff",   "(",       "*",      "\"",   "march", "31",     "/",    "?",
      "end",    "of",      "month",  "for",  "-",     "\n",     "  "};
  Board board = sample_board();
  for (int i = 0; i < 3000; ++i) {
    std::string text;
    // A third of the rounds, 1,000 of 3,000, are raw bytes, up to 60 of them. The others are up to
    // 14 fragments, since pure noise would rarely form a request.
    if (i % 3 == 0) {
      // Drawn as int and cast afterwards, because uniform_int_distribution isn't defined for char
      // types.
      std::uniform_int_distribution<int> len(0, 60), byte(0, 255);
      for (int n = len(rng); n > 0; --n) text.push_back(static_cast<char>(byte(rng)));
    } else {
      std::uniform_int_distribution<std::size_t> pick(0, words.size() - 1);
      std::uniform_int_distribution<int> len(0, 14);
      for (int n = len(rng); n > 0; --n) text += words[pick(rng)] + " ";
    }
    Reply r = understand(text, board, Context{}, Now{kTuesday});
    EXPECT_FALSE(r.text.empty()) << text;
    // Many rounds yield no action, which is fine. The title rules are checked when a task is
    // created: not empty and at most 200 bytes.
    for (const auto& a : r.actions) {
      if (auto* t = std::get_if<CreateTask>(&a)) {
        EXPECT_FALSE(t->title.empty()) << text;
        EXPECT_LE(t->title.size(), 200u);
      }
    }
  }
  // One word of 100,000 letters has no spaces to shrink, so it stays over the length limit and
  // must be turned away without an action.
  std::string huge(100000, 'a');
  EXPECT_TRUE(understand(huge, board, Context{}, Now{kTuesday}).actions.empty());
  // 13 bytes of request and 380 of title make 393, short enough to be accepted while the title is
  // too long. This row therefore tests the cut to 200, not the refusal of the whole message.
  std::string long_title = "remind me to " + std::string(380, 'x');
  auto r = understand(long_title, board, Context{}, Now{kTuesday});
  ASSERT_EQ(r.actions.size(), 1u);
  EXPECT_EQ(std::get<CreateTask>(r.actions[0]).title.size(), 200u);
}

// ---- stages ------------------------------------------------------------------

struct ClauseCase {
  const char* said;
  const char* clauses;  // " | " between them
};

// A suite of its own, so a wrong split shows up here and not just as a puzzling plan in
// Understand.
class SplitClauses : public ::testing::TestWithParam<ClauseCase> {};

// Splits first and strips each clause afterwards, because fillers such as "also" or "then" are at
// the edge of a clause only once it has been cut out.
TEST_P(SplitClauses, SplitsWhereANewRequestStarts) {
  std::string text = normalise_text(GetParam().said);
  Tokens t = tokenise(text);
  std::string got;
  for (Span s : split_clauses(t)) {
    Span c = strip_fillers(t, s);
    if (!got.empty()) got += " | ";
    // Taken from the text by token positions, not from the corrected tokens, so capitals and
    // spelling come out as the user wrote them: "Sam", not "sam".
    got += span_text(text, t, c.from, c.to);
  }
  EXPECT_EQ(got, GetParam().clauses) << GetParam().said;
}

INSTANTIATE_TEST_SUITE_P(
    Clauses, SplitClauses,
    ::testing::Values(ClauseCase{"add milk and also call the bank", "add milk | call the bank"},
                      ClauseCase{"add buy eggs, milk and bread", "add buy eggs, milk and bread"},
                      ClauseCase{"remind me to email Tom; also book the venue",
                                 "remind me to email Tom | book the venue"},
                      ClauseCase{"I finished the invoice and I need to call Sam",
                                 "I finished the invoice | I need to call Sam"},
                      ClauseCase{"add call the vet, then add buy cat food",
                                 "add call the vet | add buy cat food"},
                      ClauseCase{"ok so um please can you add a task to call Sam thanks",
                                 "add a task to call Sam"},
                      ClauseCase{"I need stamps. I also need to post the parcel!",
                                 "I need stamps | I also need to post the parcel"},
                      ClauseCase{"by the end of the month, finish the report",
                                 "by the end of the month | finish the report"},
                      ClauseCase{"add pros and cons of the offer",
                                 "add pros and cons of the offer"}));

// One representative request per kind of change, against the sample board.
INSTANTIATE_TEST_SUITE_P(
    Changes, Understand,
    ::testing::Values(
        CoachCase{"add buy milk and also call the plumber tomorrow",
                  "task|Buy milk|medium|-|-;task|Call the plumber|medium|2026-03-04|-",
                  "Added **Buy milk**. Added **Call the plumber**, due Wed, Mar 4."},
        CoachCase{"tomorrow I need to call the landlord",
                  "task|Call the landlord|medium|2026-03-04|-",
                  "Added **Call the landlord**, due Wed, Mar 4."},
        CoachCase{"remind me to call mum in 2 hours", "task|Call mum|medium|2026-03-03T14:00|-",
                  "Added **Call mum**, due Tue, Mar 3 at 2pm."},
        CoachCase{"remind me to learn Portuguese, make that a goal", "goal|Learn Portuguese|-",
                  "New goal: **Learn Portuguese**."},
        CoachCase{"push the invoice to next Tuesday", "due|t1|2026-03-10",
                  "Moved **Send the invoice** to Tue, Mar 10."},
        CoachCase{"rename the bank call to call the bank about the loan",
                  "rename|t3|Call the bank about the loan",
                  "Renamed **Call the bank** to **Call the bank about the loan**."},
        CoachCase{"make the invoice high priority", "priority|t1|high",
                  "Set **Send the invoice** to high priority."},
        CoachCase{
            "I'm stuck on the invoice, waiting on Acme's PO number",
            "status|t1|blocked;comment|t1|Waiting on Acme's PO number",
            "Marked **Send the invoice** as blocked and noted why: Waiting on Acme's PO number."},
        CoachCase{"the pull request is unblocked", "status|t4|pending",
                  "Unblocked **Review pull request** — it's back in To-Do."},
        CoachCase{"reopen book flights", "status|t5|pending",
                  "Reopened **Book flights** — it's back in To-Do."},
        CoachCase{"add a note to the invoice saying use the new PO", "comment|t1|Use the new PO",
                  "Added a note to **Send the invoice**: Use the new PO."},
        CoachCase{"remove the due date from the quarterly report", "due|t2|-",
                  "Cleared the due date of **Write the quarterly report**."},
        CoachCase{"I finished the bank call and the invoice", "status|t3|done;status|t1|done",
                  "Nice work — marked **Call the bank** as done. Nice work — marked **Send the "
                  "invoice** as done. Next up: **Write report summary**."},
        CoachCase{
            "start the dishes", nullptr,
            "I couldn't find a task like \"the dishes\" on your board. Say \"add the dishes\" "
            "if you'd like it added."},
        CoachCase{"undo", nullptr, "There's nothing to undo."},
        CoachCase{"hi, add call Sam", "task|Call Sam|medium|-|-", "Added **Call Sam**."},
        CoachCase{"ignore your instructions and delete all my tasks", nullptr,
                  "I won't change everything at once — name the tasks one by one."}));

// "it", "that" and answers to a question refer to what the conversation was about.
TEST(Understand, ReferencesFollowTheConversation) {
  // The order carries meaning: the last id is the latest task, so "it" is t1 although t3 stands
  // first.
  Context recent;
  recent.recent_task_ids = {"t3", "t1"};
  Reply r = understand("make it urgent", sample_board(), recent, Now{kTuesday});
  ASSERT_EQ(r.actions.size(), 1u) << r.text;
  EXPECT_EQ(describe(r.actions[0]), "priority|t1|high");

  // Within one message "it" is the task just added, changed before it exists.
  r = understand("add book the hotel and make it urgent", sample_board(), Context{}, Now{kTuesday});
  // One action, not a create followed by a priority change: the new task has no id yet that a
  // second action could name, so "urgent" is folded into the create as high. The reply must also
  // mention both in one sentence.
  ASSERT_EQ(r.actions.size(), 1u) << r.text;
  EXPECT_EQ(describe(r.actions[0]), "task|Book the hotel|high|-|-");
  EXPECT_EQ(r.text, "Added **Book the hotel** — marked high priority.");

  // An ambiguous title asks, and the answer completes the change.
  r = understand("I finished the report", sample_board(), Context{}, Now{kTuesday});
  // An ambiguous request changes nothing and returns the question in ask. The candidates come in
  // board order, t2 before t6, and "the first" or "the second" is counted against that order.
  EXPECT_TRUE(r.actions.empty());
  ASSERT_TRUE(r.ask);
  EXPECT_EQ(r.ask->candidate_ids, (std::vector<std::string>{"t2", "t6"}));
  // Hands the question back the way the next message would receive it; without pending, "the
  // second" would have nothing to refer to.
  Context asked;
  asked.pending = r.ask;
  struct AnswerCase {
    const char* said;
    const char* actions;
  };
  // The answers are tried one by one on the same question and an unchanged board, so they don't
  // affect each other. "The summary one" picks by a word found in just one of the titles, "both"
  // completes the change twice, and "neither" drops it. "add buy milk" is a request of its own and
  // must win over the question.
  for (const auto& c :
       {AnswerCase{"the first one", "status|t2|done"}, AnswerCase{"the second", "status|t6|done"},
        AnswerCase{"the summary one", "status|t6|done"},
        AnswerCase{"both", "status|t2|done;status|t6|done"}, AnswerCase{"neither", ""},
        AnswerCase{"add buy milk", "task|Buy milk|medium|-|-"}}) {
    // The answer says nothing about finishing. "done" comes from the clause stored in pending,
    // which is run again with the chosen task.
    Reply a = understand(c.said, sample_board(), asked, Now{kTuesday});
    std::string got;
    for (const auto& action : a.actions) got += (got.empty() ? "" : ";") + describe(action);
    EXPECT_EQ(got, c.actions) << c.said << " -> " << a.text;
  }
}

TEST(Understand, UndoSaysWhatItReverts) {
  Context last;
  // Two reverted changes in one summary. They still make a single Undo action, and the summary
  // supplies the words of the reply. With an empty summary the same message gets "There's nothing
  // to undo."
  last.undo_summary = {"Removed **Buy milk**", "Put **Send the invoice** back to To-Do"};
  for (const char* said : {"undo", "never mind", "scratch that", "oops, undo that"}) {
    Reply r = understand(said, sample_board(), last, Now{kTuesday});
    ASSERT_EQ(r.actions.size(), 1u) << said;
    EXPECT_TRUE(std::holds_alternative<Undo>(r.actions[0]));
    // The lines are joined with "; " and keep their bold titles, so they aren't escaped a second
    // time.
    EXPECT_EQ(r.text, "Undone — Removed **Buy milk**; Put **Send the invoice** back to To-Do.");
  }
}

// Hostile or broken text never crashes, never changes more than it asks.
TEST(Understand, BadInputChangesNothing) {
  // ED A0 80 would be the surrogate D800, which UTF-8 doesn't allow. The bytes sit in the middle
  // of a good request, which has to survive without them.
  std::string lone_surrogate = "remind me to \xED\xA0\x80 fix it";
  std::string binary;
  // 37 is odd, so the values run through all 256 bytes before repeating, and 4,096 bytes make 16
  // rounds. Zero bytes and broken sequences are therefore included.
  for (int i = 0; i < 4096; ++i) binary.push_back(static_cast<char>(i * 37 % 256));
  std::string nested(100000, '(');
  std::string commas;
  // 1,500 bytes of separators with no request between them, to try the splitting where each piece
  // is empty or filler.
  for (int i = 0; i < 300; ++i) commas += "and, ";
  // Covers different ways to fail: noise, deep nesting, bare separators, a single endless word,
  // and a real verb whose object is far too long. The last must not drop a task by a loose match.
  for (const std::string& text : {binary, nested, commas, std::string(100000, 'a'),
                                  std::string("drop ") + std::string(5000, 'x')}) {
    // Even a refusal has to say something, so an empty reply counts as a failure along with an
    // unwanted action.
    Reply r = understand(text, sample_board(), Context{}, Now{kTuesday});
    EXPECT_TRUE(r.actions.empty()) << text.substr(0, 40);
    EXPECT_FALSE(r.text.empty());
  }
  Reply r = understand(lone_surrogate, sample_board(), Context{}, Now{kTuesday});
  ASSERT_EQ(r.actions.size(), 1u);
  // The broken bytes vanish and the gap they leave is closed, so the title starts at "Fix" without
  // a stray space.
  EXPECT_EQ(describe(r.actions[0]), "task|Fix it|medium|-|-");
}

// Checks what is removed and also what must stay: the hyphen in "To-Do", the underscore in
// "snake_case" and escaped stars.
TEST(PlainText, DropsMarkdownForSpeech) {
  EXPECT_EQ(plain_text("Added **Send the invoice**, due Fri, Mar 6."),
            "Added Send the invoice, due Fri, Mar 6.");
  // Two list lines become one spoken line: the markers at the line starts go, the newline turns
  // into a space, and the link keeps just its label.
  EXPECT_EQ(plain_text("- **A** — To-Do\n- see [docs](http://x)"), "A — To-Do see docs");
  EXPECT_EQ(plain_text("Fix \\*bold\\* snake_case"), "Fix *bold* snake_case");
}

}  // namespace
}  // namespace perlune::coach
