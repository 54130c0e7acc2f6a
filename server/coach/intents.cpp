/*
 * Works out what one clause of a message asks for by trying an ordered table of whole-clause
 * patterns, and mends small typing slips before that. The table is built once, and the list of
 * words a slip may be corrected to is drawn from it, so a word added to a pattern becomes a
 * correction target with no further change. correct_slips edits the tokens in place and can insert
 * some, so it has to run before token positions are worked out for classify. classify then returns
 * the first rule that fits, with its captures, and changes_plan tells requests that alter the plan
 * from questions and small talk.
 */
#include "server/coach/intents.hpp"

#include <algorithm>
#include <array>
#include <set>
#include <string_view>
#include <vector>

#include "server/coach/matching.hpp"
#include "server/coach/verbs.hpp"

namespace perlune::coach {
namespace {

// One pattern and what a clause means when it fits. Many rules share an intent; they differ in
// which words they capture and in value.
struct Rule {
  Intent intent;
  Pattern pattern;
  // A fixed extra that the pattern itself implies, copied into the result: a level such as "high"
  // for priority, "later" for a snooze, "named" for a link without the word "goal". Empty for the
  // other rules.
  std::string value;
};

// Ordered: the first whole-clause match wins, so narrow forms come before the
// broad ones that would also cover them ("move X to in progress" is a status,
// "move X to friday" a new date, "add X" a task only when nothing else fits).
const std::vector<Rule>& rules() {
  // Built on the first call and constant from then on; the language runs a local static's
  // initialiser once even when several threads arrive together. Parsing the patterns is therefore
  // paid for once, not per message.
  static const std::vector<Rule> list = [] {
    std::vector<Rule> r;
    // Each string becomes a rule of its own, in the order written, so the order inside one call
    // counts as much as the order of the calls. All the patterns of one call share its value.
    auto add = [&](Intent i, std::initializer_list<const char*> patterns, const char* value = "") {
      for (const char* p : patterns) r.push_back(Rule{i, Pattern(p), value});
    };

    // Small talk.
    add(Intent::hello,
        {"(hi|hello|hey|yo|hiya|howdy|morning|good morning|good afternoon|good evening|greetings) "
         "[there|coach|perlune|again|buddy|friend]",
         "how are you [doing|today|doing today]", "how is it going", "what is up"});
    // "good" opens both this group and the greetings, but a pattern must cover the whole clause:
    // "good" alone lands here, while "good morning" has already matched hello.
    add(Intent::thanks,
        {"(thanks|thank you|cheers|great|perfect|cool|nice|awesome|ok|good|excellent|brilliant|"
         "lovely|sweet|fine|sure|fantastic|wonderful|amazing) [thanks|thank you|coach|perlune|a "
         "lot|"
         "so much|very much|one|job|stuff|then]",
         "(thanks|thank you) (a lot|so much|very much) [coach|perlune]", "got it", "sounds good",
         "well done", "good job", "great job", "nice one", "ok cool", "that is great",
         "that is perfect", "that is all good", "you are the best", "love it"});
    add(Intent::help, {"help", "help me", "what can you do", "how does this work", "what can i say",
                       "what do you do", "how do i use (this|you)", "what are you", "who are you",
                       "what can i ask [you]", "how do i add a task", "how does it work"});
    add(Intent::no_thanks,
        {"(no|nope|nah|nothing|not now|no thanks|no thank you|nothing else|that is all|that is it|"
         "i am good|all good|i am fine|not really|no worries|maybe later|later)"});

    // Taking the last change back.
    add(Intent::undo,
        {"undo [that|it|this|please|that please|the last one|the last change|the last thing|"
         "my last change|the last step|everything|all that|that last one]",
         "(revert|reverse) [that|it|the last change]", "scratch that", "never mind", "nevermind",
         "cancel that", "forget that", "take that back", "that is wrong", "that was wrong",
         "that is not right", "that is not what i (said|meant|asked)", "oops [undo that]",
         "go back", "put it back the way it was",
         "(cancel|undo) the last "
         "(one|change|thing|request)"});

    // Questions about the board.
    add(Intent::goals_list,
        {"what are my goals", "(show|list|tell|read|give) [me] [my|all my|the|all the|all] goals",
         "my goals", "what goals do i have", "which goals do i have", "what am i working towards",
         "how are my goals [doing|going]"});
    // Every form here needs the word "goal" next to {g}: "what is left for launch goal" gives g =
    // "launch". A form without that word would take in questions such as "what is on for today"
    // and look for a goal called "today".
    add(Intent::goal_tasks,
        {"what is (left|remaining|next|open|there) (for|in|under|on) [the|my] {g} goal",
         "what is (left|remaining|next|open|there) (for|in|under|on) [the|my] goal {g}",
         "(show|list|tell|read|give) [me] [all] [the|my] tasks (for|in|under|of|on) [the|my] {g} "
         "goal",
         "(show|list|tell|read|give) [me] [all] [the|my] tasks (for|in|under|of|on) [the|my] goal "
         "{g}",
         "what (tasks are|is) (in|under|for|part of) [the|my] {g} goal",
         "what (tasks are|is) (in|under|for|part of) [the|my] goal {g}",
         "how is [the|my] {g} goal (going|doing|coming along)",
         "what do i need to do (for|to finish|to reach|to hit) [the|my] {g} goal"});
    add(Intent::overdue,
        {"what is (overdue|late|past due|behind)", "what am i (late on|behind on|behind with)",
         "[is] (anything|something) (overdue|late|past due)", "is there anything (overdue|late)",
         "(show|list|tell|read|give) [me] [my|the|all] (overdue|late) "
         "[tasks|items|ones|stuff|things]",
         "what did i miss", "what have i missed", "(overdue|late) [tasks|items|things]",
         "(what|which) tasks are (overdue|late)", "am i behind [on anything]",
         "what did i (forget|not do)", "do i have anything overdue"});
    // A question with no day in it can still mean today: bare "what is due" is read that way. The
    // forms that could also be asked about the whole list, such as "what do i have", must say
    // "today" to match here; without it they go on to the plate rules further down.
    add(Intent::due_today,
        {"what is (due|on|happening|planned|scheduled) [for] today",
         "what is on [my] (plate|list|agenda|schedule|calendar|board) [for] today",
         "what do i have [due|on|to do|going on|left|planned] [for] today",
         "what have i got [due|on|to do|going on|left] [for] today",
         "what is (the|my) plan (for today|today)", "what is due",
         "(show|list|tell|read|give) [me] [my|the|all] [tasks|plan|todos|things] [due] [for] today",
         "(show|list|tell|read|give) [me] (today|today's) [tasks|plan|list|todos]",
         "(what|which) tasks are due [today]", "[is] anything due today",
         "is there anything (due|on) today", "today", "today's (tasks|plan|list)",
         "what should i do today", "what is for today", "what do i need to do today",
         "what am i doing today", "what needs to (get|be) done today",
         "what is on the agenda [for] today"});
    // "what is coming up" names no period and is taken as this week. Most other forms need "week"
    // in the clause, so that they stay apart from the same questions asked about today.
    add(Intent::this_week,
        {"what is (due|on|happening|coming up|planned|scheduled) [for] this week",
         "what do i have [due|on|to do|going on|planned] [for] this week",
         "what have i got [due|on|to do] [for] this week",
         "(show|list|tell|read|give) [me] [my|the|all] (tasks|plan|todos) (for|this) [this] week",
         "what is coming up [next|soon]", "what is (the|my) plan (for|this) [this] week",
         "what is due (by|before) [the end of] (the|this) week", "this week",
         "what is (due|left) this week", "(what|which) tasks are due this week",
         "what does my week look like", "what is on [my plate] this week",
         "[is] (anything|something) (due|on|happening|coming up) this week",
         "is there anything (due|on) this week"});
    // "what is the plan" without a period asks for the next thing to do; with "for today" or "this
    // week" after it, the two groups above have already taken it. "what is up next" belongs here,
    // while "what is up" is a greeting.
    add(Intent::whats_next,
        {"what is [up] next",
         "what next",
         "what now",
         "next task",
         "what is my next task",
         "next",
         "what should i (do|work on|tackle|focus on|start|start with|be doing|pick up|do first) "
         "[next|now|first]",
         "what do i (do|work on|tackle) [next|now]",
         "what can i (do|work on) [next|now]",
         "what is the plan",
         "what is my (focus|priority|top priority)",
         "where (was|am) i",
         "what am i (doing|working on) [now|right now]",
         "what to do [next|now]",
         "give me something to do",
         "what is the next (task|thing|step)",
         "what is (most|the most) (important|urgent)",
         "what should be next",
         "what is my next (move|step|thing)",
         "what should i work on (next|now)"});
    // The open question about everything on the list. Its endings are optional, so "what do i
    // have" is enough, but they hold no day words: "what do i have today" can't match here and
    // depends on the today rules.
    add(Intent::plate,
        {"what is on my (plate|list|board|agenda|todo list|todo|schedule|todos)",
         "what do i have [on|left|to do|going on|open|pending]",
         "what have i got [on|left|to do|going on]", "what are my [open] (tasks|todos)",
         "(show|list|tell|read|give) [me] [out] [my|all my|the|all the|all] [open] "
         "(tasks|plan|board|"
         "todos|list|todo list|stuff)",
         "my (tasks|plan|todos|list|board)", "what is (left|open|pending|remaining) [to do]",
         "how many tasks do i have [left|open]", "what tasks do i have [left|open]",
         "what is on my plate", "what is on the (list|board)", "(tasks|todos|list)",
         "what do i need to do", "what is there to do", "what have i got on my plate"});

    // A new reminder time for a task already there ("remind me again in 10
    // minutes", "snooze that until 4"); the date is found inside "rest".
    add(Intent::reschedule,
        {"(snooze|re-snooze|resnooze) {rest}", "remind me again {rest}",
         "remind me (about|of) (it|that|this|this one|that one) [again] {rest}",
         "remind me again (about|of) {rest}", "ask me again {rest}",
         "(nudge|ping) me again {rest}"},
        "later");
    // New tasks named as such ("add a task to …", "remind me to …"); before links and
    // dates, so "add a task to X for the beta goal" is a new task.
    add(Intent::create_task,
        {"remind me (to|that i need to|that i have to|about|that|i need to|i have to) {x}",
         "(add|create|make|new) [a|an|another] [new] (task|todo) (for|under|to|in) [the|my] {g} "
         "goal "
         "(:|-|,|to) {x}",
         "remind me {rest} (to|about) {x}",
         "(add|create|make|put|set up|set|open|start) (a|an|another|one|one more) [new|quick] "
         "(task|"
         "todo|reminder|item|action item|to do) [to|for|:|-|called|named|saying|that|about] {x}",
         "(new|another|add|create) (task|todo|reminder|to do) [:|-|to|for] {x}",
         "(task|todo|reminder|to do) (:|-) {x}"});
    // The first form captures nothing, so "remind me" or "add a task" alone is still a request for
    // a task, only one without a title, and the reader of the match must expect {x} to be absent.
    // Without this form "add a task" would fall through to the bare "add {x}" at the end and
    // become a task titled "a task".
    add(Intent::create_task,
        {"(remind me|add a task|new task|add a todo|create a task|add a reminder) [to|:]",
         "(add|create|new) (tasks|todos|reminders) (to|for|:|-) {x}",
         "(a|an|another|one more) (task|todo|reminder) (to|for|:) {x}"});
    // A task that should be a goal.
    add(Intent::to_goal,
        {"make (that|it|this|that one|this one|the last one) [into] a goal [instead]",
         "turn (that|it|this|that one|this one) into a goal [instead]",
         "(that|this|it) should be a goal", "(that|this|it) is a goal [not a task]",
         "make {x} [into] a goal [instead]", "turn {x} into a goal [instead]",
         "(promote|convert) {x} (to|into) a goal", "{x} should be a goal [instead]"});
    // New goals.
    add(Intent::create_goal,
        {"new goal [:|-|to|of|called|named] {x}",
         "(add|create|set|make|start|set up|open) [a|my|another|one] [new] goal [:|-|to|of|called|"
         "named|for] {x}",
         "goal (:|-) {x}", "my [new|next|main|big|real] goal is [to] {x}",
         "my goal (for|this) [the|this] (year|month|quarter|week) is [to] {x}",
         "i want to achieve {x}", "i (want|would like|need) to set [a|myself a] goal [to|of] {x}",
         "i have a [new] goal [:|-|to|of] {x}", "{x} is my [new|next|main] goal",
         "(add|put) {x} as a [new] goal", "(set|make) {x} (as|into) a [new] goal",
         "i want to make it a goal to {x}"});
    // Comments on a task.
    add(Intent::comment,
        {"(add|leave|put|write|make) a (comment|note) (to|on|for|under) {x} (saying|that "
         "says|that|:|"
         "-) {y}",
         "(comment|note) (on|for) {x} (:|-|saying) {y}",
         "(add|put|write) {y} as a (comment|note) (to|on|for) {x}",
         "(add|put|write|leave) a (comment|note) (saying|:|-) {y} (to|on|for) {x}"});
    // Renames.
    add(Intent::rename,
        {"rename {x} (to|as|into) {y}", "change [the] (name|title|wording) of {x} to {y}",
         "{x} should be called {y}", "retitle {x} [to|as] {y}", "change {x} to say {y}",
         "call {x} {y} instead", "rename {x} : {y}"});
    // Clearing a due date.
    add(Intent::clear_due,
        {"(remove|clear|drop|delete|take off|get rid of|cancel) the (due date|deadline|date) "
         "(from|of|on|for) {x}",
         "{x} (has|needs) no (due date|deadline)", "{x} does not need a (due date|deadline)",
         "no (due date|deadline) (for|on) {x}", "unschedule {x}",
         "{x} is not due (anymore|any more|any time soon)"});
    // Status by marking ("mark X as done", "move X to in progress").
    add(Intent::start,
        {"(mark|set|move|put|switch) {x} [as|to|in|into] (in progress|doing|started|active|"
         "ongoing)"});
    // Has to stay ahead of both groups of done rules. There "as" is optional and {x} takes any
    // words, so "mark the report as not done" would otherwise be read as done with x = "the report
    // as not", and "the report is not done" as done with x = "the report is not". The longer list
    // of participles needs "after all" at the end: "the room is not booked after all" takes
    // something back, while "the room is not booked" may just be news.
    add(Intent::reopen,
        {"(mark|set|move|put) {x} (as|to|into|back to|back into) (not done|undone|incomplete|open|"
         "todo|pending|unfinished)",
         "reopen {x}", "re-open {x}", "{x} is not (done|finished|complete) [yet|after all]",
         "{x} is not "
         "(booked|sent|paid|submitted|fixed|filed|called|emailed|renewed|reviewed|sorted|"
         "handled|bought|ordered|scheduled|cancelled|canceled|dropped|off|over|delivered|"
         "published|shipped|closed) [yet] after all",
         "i (did not|have not) (finish|complete|actually finish|finished) {x} [yet|after all]",
         "(unmark|un-mark) {x} [as done]", "put {x} back [on my list|on the list|to todo|in todo]",
         "bring {x} back", "bring back {x}", "restore {x}", "{x} needs more work",
         "{x} [still] needs (doing|redoing|to be done again|to be redone|doing again)"});
    add(Intent::done,
        {"(mark|set|move|put|switch) {x} [as|to|into] (done|complete|completed|finished|closed)",
         "(tick|check|cross) {x} off [my list|the list]", "(tick|check|cross) off {x}"});
    add(Intent::priority,
        {"(mark|flag) {x} as (urgent|important|high priority|top priority|a priority)"}, "high");
    // May safely follow the "high" rule: that one wants "as" directly before "urgent", and in
    // "mark the report as not urgent" the word "not" stands between them. The "make {x} …" forms
    // further down have no such fixed word, which is why their order matters.
    add(Intent::priority, {"(mark|flag) {x} as (low priority|not urgent|not important)"}, "low");
    // {y?} takes whatever follows the state, if anything: "mark the report as blocked by legal"
    // gives x = "the report" and y = "by legal". "put {x} on hold" needs its own form because the
    // first one insists on "as", "to" or "into".
    add(Intent::block, {"(mark|set|move|put) {x} (as|to|into) (blocked|stuck|on hold) {y?}",
                        "put {x} on hold {y?}"});
    // Links name a goal.
    add(Intent::link,
        {"(link|connect|attach|tie|put|move|file|add|assign) [the] [task] {x} [task] (to|under|"
         "with|into|on|in) [the|my] {g} goal",
         "(link|connect|attach|tie|put|move|file|add|assign) [the] [task] {x} [task] (to|under|"
         "with|into|on|in) [the|my] goal [:] {g}",
         "{x} (is|belongs) (part of|for|under|to|in) [the|my] {g} goal",
         "{x} (is|belongs) (part of|for|under|to|in) [the|my] goal {g}",
         "(link|connect|attach|tie|assign) [the] {x} (to|with|under) [the|my] {g}"});
    // A goal's target date.
    add(Intent::goal_target,
        {"(move|push|set|change|shift|postpone|delay|bring forward|pull forward|make|put) [the|my] "
         "{g} goal {rest}",
         "(move|push|set|change|shift|postpone|delay|make|put) [the|my] goal [:] {g} (to|for|until|"
         "till|by|on) {rest}",
         "(set|change|move|push|make|put) [the|a|my] (target|target date) (for|of|on) [the|my] {g} "
         "[goal] (to|as|for|at|on) {rest}",
         "(set|change|move|push|make|put) [the|a|my] (deadline|due date|date) (for|of|on) [the|my] "
         "{g} goal (to|as|for|at|on) {rest}",
         "(set|make|give|put) [the|a|my] (target|target date) [of|to|for|at|on] {rest} (for|on|to) "
         "[the|my] {g} [goal]",
         "(set|make|give|put) [the|a|my] (deadline|due date) [of|to|for|at|on] {rest} (for|on|to) "
         "[the|my] {g} goal",
         "[the|my] (target|target date) (for|of|on) [the|my] {g} [goal] (is|should be|will be) "
         "[now] {rest}",
         "[the|my] {g} goal (is|should be) [now] (due|targeted for|for) {rest}",
         "(aim|target) [the|my] {g} goal (for|at) {rest}",
         "(move|push|set|change|shift) [the|my] {g} [goal] (target|target date) (to|for|as|until) "
         "{rest}",
         "(move|push|set|change|shift) [the|my] {g} goal (deadline|due date) (to|for|as|until) "
         "{rest}"});
    // A goal named in full without the word "goal" ("put the run under get fit").
    add(Intent::link,
        {"(put|move|file|add) [the] [task] {x} [task] (under|towards|into) [the|my] {g}",
         "{x} (is|belongs) (part of|under|towards) [the|my] {g}"},
        "named");
    // Priority by level, before new dates: "move X to low" names no day.
    const std::string high = "(high|top|highest|a high|a top|the highest|the top|very high)";
    // The brackets are part of the string: it is pasted between other words below and has to stay
    // a single choice there. The entries with an article serve sentences such as "give the report
    // a low priority".
    const std::string low = "(low|lowest|a low|the lowest|very low)";
    const std::string medium = "(medium|normal|a medium|a normal|regular|average)";
    // Three levels times seven forms gives 21 rules, all of one level before the next. The level's
    // name, not the word the user typed, ends up in value, so "top", "highest" and "very high" all
    // arrive as "high".
    for (const auto& [level, words] :
         {std::pair{"high", high}, std::pair{"low", low}, std::pair{"medium", medium}}) {
      // In the last form the word "priority" is optional, so "bump the report up to high" gives x
      // = "the report" with level "high". The other six all spell "priority" out, which lets them
      // do without a fixed "to".
      for (const std::string& form :
           {"(make|mark|set|flag|put) {x} [as|at|to] " + words + " priority",
            "(set|change|switch|make) [the] priority (of|for|on) {x} [to] " + words,
            "{x} is [now] " + words + " priority", "give {x} " + words + " priority",
            "make {x} priority " + words,
            "(raise|lower|bump|drop|change|set|switch|move) [the] priority (of|on|for) {x} "
            "[down|up] "
            "to " +
                words,
            "(set|change|switch|bump|raise|lower|drop|move|put|knock) {x} [down|up|back] to " +
                words + " [priority]"}) {
        // Added directly because the helper above takes string literals, while these patterns are
        // put together at run time.
        r.push_back(Rule{Intent::priority, Pattern(form), level});
      }
    }
    // New due dates: the date is found inside "rest".
    add(Intent::reschedule,
        {"(push|postpone|reschedule|shift|delay|defer|put off|push back|move back|push out|"
         "move out|bump|pull forward|bring forward|move up|move|change|set|switch|make) [the] "
         "(due date|deadline|date) (of|for|on) {rest}",
         "(push|postpone|reschedule|shift|delay|defer|put off|push back|move back|push out|"
         "move out|bump|pull forward|bring forward|move up|move|push off|slide) {rest}",
         "{x} (is|are) [now] [both|all] due {rest}", "make {x} due {rest}", "{x} can wait {rest}",
         "{x} should be (due|done|finished) {rest}", "{x} needs to be (done|finished) {rest}",
         "do {x} {rest} instead", "{x} (is|has been) (moved|pushed|postponed|rescheduled) {rest}",
         "i will do {x} {rest} instead", "let us do {x} {rest} instead"});
    // Negatives first: "make X less urgent" is no "make X urgent".
    add(Intent::priority,
        {"make {x} (less urgent|not urgent|less important|not important|not a priority)",
         "[there is] no (rush|hurry) (on|for|with) {x}", "{x} is (no rush|not a rush|whenever)",
         "{x} can wait [a bit|a while]",
         "{x} is (not urgent|not important|not a priority|less important|less urgent|not pressing)",
         "(deprioritise|deprioritize) {x}", "{x} can wait",
         "(lower|decrease|reduce|drop) [the] priority (of|on|for) {x}"},
        "low");
    // These state no level but imply the top one. They also come before the new-task rules, where
    // "{x} needs to happen {rest}" would turn "the audit needs to happen first" into a new task
    // with rest = "first".
    add(Intent::priority,
        {"make {x} (urgent|important|a priority|top of the list|critical)",
         "{x} is (urgent|important|a priority|critical|pressing|top of the list)",
         "(prioritise|prioritize|expedite) {x}", "bump {x} up", "bump up {x}",
         "(move|put) {x} "
         "to the top [of my list|of the list]",
         "{x} (needs|has) to (happen|be done) first", "do {x} first"},
        "high");
    // Raising without naming a level means high, as lowering without one means low in the group
    // before. "raise the priority of the report to medium" has to be caught by the level forms
    // earlier; here {x} would take in "the report to medium" and the level would be wrong.
    add(Intent::priority, {"(raise|increase|bump up|up) [the] priority (of|on|for) {x}"}, "high");
    // Status changes by verb.
    add(Intent::unblock,
        {"unblock {x}",
         "{x} is (unblocked|no longer blocked|not blocked anymore|not blocked any more|"
         "free again|moving again|back on track|not stuck anymore|no longer stuck|good to go)",
         "i am (unblocked|no longer blocked|no longer stuck|not stuck anymore|not blocked anymore) "
         "[on|with] {x?}",
         "(resume|unpause) {x}", "take {x} off hold",
         "{x} (is|are) (back on|on again|happening again|back on the table|back) [after all]",
         "{x} (is|are) not (blocked|stuck|on hold) [anymore|any more|now]",
         "[i|we] (got|have|have got) what (i|we) needed (for|on) {x}"});
    // With {x?} a bare "i am stuck" matches and carries no task, so the reader of the match has to
    // find one some other way. In the "i am blocked by …" forms the words after the preposition
    // land in x, whether they name a task or the cause; "{x} is waiting on {y}" is the form that
    // keeps the two apart.
    add(Intent::block,
        {"i am (blocked|stuck|waiting) [on|with|by|for] {x?}",
         "we are (blocked|stuck) [on|with|by] {x?}", "i (am|feel) stuck",
         "{x} is (blocked|stuck|on hold|held up) {y?}", "block {x}",
         "i can not (finish|do|continue|work on|move on with|progress on|complete|start|"
         "make progress on|get on with) {x}",
         "{x} is waiting (on|for) {y}", "(pause|hold) {x}", "i am held up (on|with|by) {x}"});
    // Nearly everything before the verb is optional, so "paid the rent" and "i have just paid the
    // rent" both give x = "the rent", and "finished" alone gives no x. An optional group yields
    // one of its choices, which is why "have just" and "have finally" are listed beside "have" and
    // "just". These forms are loose enough to match denials such as "the report is not done", so
    // the reopen rules must come first.
    add(Intent::done,
        {"[i] [have|just|already|finally|have just|have finally|have already|just now] (finished|"
         "completed|wrapped up|done with|got done with|knocked out|ticked "
         "off|closed|sent|submitted|"
         "handed in|shipped|delivered|paid|booked|fixed|filed|emailed|called|published|did|"
         "finalised|finalized|sorted|sorted out|cleared|nailed|crushed) {x?}",
         "i am [all|now|finally|completely] (done|finished|through) [with] {x?}", "i have done {x}",
         "done with {x}", "finished with {x}", "got {x} done",
         "{x} (is|are) [now|all|both|finally] "
         "(done|finished|complete|completed|sorted|handled|dealt with|"
         "taken care of|out of the way|wrapped up|over|sent|submitted|fixed|paid|booked)",
         "(finish|complete|close|finalise|finalize) {x}", "{x} (done|finished|complete|completed)",
         "(done|finished|all done|finished it|completed it|did it)", "knocked {x} out",
         "that is (done|finished|complete)"});
    // Comes before the new-task rules on purpose: "i am going to start the report" must give start
    // with x = "the report", whereas "i am going to {x}" below would make a task called "start the
    // report". The long first form takes the base and "-ing" verbs; "started" and "begun" have the
    // last form to themselves.
    add(Intent::start,
        {"[i am|let us|i will|i am going to|now|going to|time to|ok|we are|i have] [now|currently|"
         "just|already|still] (start|starting|begin|beginning|"
         "work on|working on|start on|starting on|starting with|start with|tackle|tackling|pick up|"
         "picking up|focus on|focusing on|get going on|getting going on|get started on|dive into|"
         "diving into|jump on|jumping on|jump into|kick off|kicking off|make a start on|continue|"
         "continuing|resume working on|get on with|getting on with|begin with|beginning with) {x}",
         "{x} is (in progress|underway|started)", "i am on {x} [now]",
         "[i|we] [have] [just|already] (started|began|begun) [on|with|working on] {x}"});
    // Captures nothing, since the clause points at its task only with a pronoun. "it is blocked"
    // already fits the general form above with x = "it"; this one adds "its" typed as one word, in
    // case it gets here unsplit.
    add(Intent::block, {"(its|it is) [now] (blocked|stuck|on hold) [now]"});
    add(Intent::done, {"(its|it is) [now] (done|finished|complete|completed)"});
    // A bare verb with an open {x} accepts any object, so narrower requests with the same verbs
    // must have been tried by now: "cancel that" is an undo, "remove the deadline from the report"
    // clears a date, and "drop the priority of the report" lowers it. Moved up, this group would
    // read each of them as dropping a task with an odd name.
    add(Intent::drop,
        {"(drop|cancel|forget about|forget|remove|delete|scrap|abandon|skip|ditch|trash|bin|kill|"
         "nix|get rid of|cross out|strike|discard|erase) {x}",
         "{x} is (no longer needed|cancelled|canceled|not needed|off|not happening|dead|"
         "no longer happening|not needed anymore|not needed any more|not relevant anymore|"
         "not relevant any more|obsolete)",
         "i (do not|no longer) (need|have|want) to {x} [anymore|any more]",
         "(i|we) do not (need|want) {x} (anymore|any more)", "(i|we) no longer (need|want) {x}",
         "we (do not|no longer) (need|have|want) to {x} [anymore|any more]",
         "(take|remove) {x} off [my|the] (list|board|plate|todo list)", "never mind [about|on] {x}",
         "{x} (is|was) (cancelled|canceled|called off)",
         "we (are not|will not be) doing {x} [anymore|any more]"});

    // New tasks.
    add(Intent::create_task,
        {"i (need|have|want|got|ought|would like|will need|still need|also need|really need|must "
         "remember) to {x}",
         "i (should|must|gotta) {x}",
         "i have got to {x}",
         "(need|have|got) to {x}",
         "i am (supposed|meant|going) to {x}",
         "(remember|remind me) to {x}",
         "do not [let me] forget (to|about) {x}",
         "note to self [:|-] {x}",
         "(set|add|create) a reminder (to|for|about) {x}",
         "schedule {x}",
         "plan to {x}",
         "(add|put|write|stick|throw) {x} (on|in|to|onto|into) my (list|tasks|plate|board|todo "
         "list|"
         "plan|calendar|agenda|todo|todos|schedule)",
         "(add|put|write|stick|throw) {x} (on|to|onto) the (list|board|todo list)",
         "(add|put|write|stick) {x} (on|in|to|onto) my (list|tasks|plate|board|todo list|plan|todo|"
         "todos) {rest}",
         "(add|create) {x} as a [new] (task|todo)",
         "{x} needs to (be done|happen) {rest}",
         "(todo|to do) {x}",
         "let me not forget (to|about) {x}",
         "we (need|have) to {x}",
         "i want to remember to {x}",
         "can you remind me (to|about) {x}"});
    // Last of all, since "add" also opens goal, comment and link requests. "add the report to the
    // launch goal" is a link only because that rule is tried first; here it would become a task
    // with the whole phrase as its title.
    add(Intent::create_task, {"(add|jot down|note down|write down|capture|log) {x}"});
    return r;
  }();
  return list;
}

}  // namespace

namespace {

// Day, month and time words belong to the date grammar, which reads its own.
bool date_word(std::string_view w) {
  // Used twice: to keep these words from being correction targets, and to keep a typed one from
  // being changed. "may" is not here but in never_a_slip. The array's size is spelled out, so
  // change it with the list: too small does not compile, and too large leaves empty entries at the
  // end.
  static constexpr std::array<std::string_view, 38> words = {
      "today",    "tonight",   "tomorrow", "yesterday", "week",     "weekend",  "weeks",
      "month",    "months",    "year",     "years",     "day",      "days",     "quarter",
      "morning",  "afternoon", "evening",  "night",     "noon",     "midnight", "monday",
      "tuesday",  "wednesday", "thursday", "friday",    "saturday", "sunday",   "january",
      "february", "march",     "april",    "june",      "july",     "august",   "september",
      "october",  "november",  "december"};
  return std::find(words.begin(), words.end(), w) != words.end();
}

// Words read around a request rather than by a pattern ("plese add …").
constexpr std::array<std::string_view, 6> kFillers = {"please", "actually", "also",
                                                      "then",   "anyway",   "thanks"};

// The words the patterns name, and the words never taken for a slip.
struct Vocabulary {
  // Sorted and without duplicates; lower-case words of two letters or more, with no date words.
  std::vector<std::string> targets;
  // Everything the patterns and fillers contain, including what is no target, such as date words
  // and words with other characters. A typed word found here is right as it stands.
  std::set<std::string, std::less<>> known;
};

// Calls rules() while building its own static, so the rule table is finished first. rules() must
// never call back into this function, as that would re-enter an initialiser that is still running.
const Vocabulary& vocabulary() {
  static const Vocabulary v = [] {
    Vocabulary out;
    std::set<std::string, std::less<>> targets;
    for (const auto& rule : rules()) {
      for (auto& w : rule.pattern.words()) {
        // Single letters, punctuation and words such as "today's" fail this test. They still count
        // as known through the insert below, but nothing is ever corrected to them.
        bool letters = w.size() >= 2 &&
                       std::all_of(w.begin(), w.end(), [](char c) { return c >= 'a' && c <= 'z'; });
        out.known.insert(w);
        if (letters && !date_word(w)) targets.insert(w);
      }
    }
    // Fillers are read outside the patterns, so they have to be added by hand. The sets absorb
    // those that a pattern also uses, such as "thanks".
    for (std::string_view w : kFillers) {
      targets.insert(std::string(w));
      out.known.insert(std::string(w));
    }
    // Going through a set matters for more than order: correct_slips refuses to choose between two
    // targets of equal cost, so a word listed twice would tie with itself and never be picked.
    out.targets.assign(targets.begin(), targets.end());
    return out;
  }();
  return v;
}

// How likely said is a slip for a request word, lower is likelier; 0 when
// it is none. A short word forgives only a swap after the first letter, a
// doubled letter, or a dropped vowel in a word left without one ("teh",
// "ad", "tsk"), never a different letter ("talk" is no "task"). Longer words
// forgive one edit where patterns meet them; here only the fillers do.
int slip_cost(std::string_view said, std::string_view word) {
  std::size_t n = said.size(), m = word.size();
  // Reading index 0 needs both words to be non-empty: the caller skips typed words under two
  // letters, and targets are never shorter than that. A wrong first letter is never forgiven.
  if (said[0] != word[0]) return 0;
  if (m > 4) {
    bool filler = std::find(kFillers.begin(), kFillers.end(), word) != kFillers.end();
    // Cost 2 ranks this below a swap or a doubled letter. "plese" is one edit from "please" and
    // costs 2; a long word that is not a filler gets 0 here however close it is.
    return filler && n >= 5 && edit_distance(said, word) == 1 ? 2 : 0;
  }
  if (n == m) {
    // Finds the first difference, then asks whether the two letters there are swapped and the rest
    // agrees. "teh" and "the" part at i = 1, where "e" and "h" change places, so the cost is 1.
    // "talk" and "task" part at i = 2, where "l" is not the "k" that a swap would need, so it is
    // 0. Testing i + 1 < n first also keeps the indexing and the substr calls in range.
    std::size_t i = 0;
    while (i < n && said[i] == word[i]) ++i;
    return i + 1 < n && said[i] == word[i + 1] && said[i + 1] == word[i] &&
                   said.substr(i + 2) == word.substr(i + 2)
               ? 1
               : 0;
  }
  // One letter more or less: a doubled letter is the likeliest.
  auto one_less = [](std::string_view shorter, std::string_view longer) -> int {
    // Leaves out each letter of the longer word in turn, except the first, until the rest equals
    // the shorter one. The first fit decides: a later one is possible only within a run of equal
    // letters, and the doubled-letter test already covers that. substr(i) stays valid, as i never
    // exceeds the shorter word's length.
    for (std::size_t i = 1; i < longer.size(); ++i) {
      if (shorter.substr(0, i) != longer.substr(0, i) || shorter.substr(i) != longer.substr(i + 1))
        continue;
      // "ad" against "add" fits at i = 1, where the missing "d" has an equal neighbour, so the
      // cost is 1.
      if (longer[i - 1] == longer[i] || (i + 1 < longer.size() && longer[i + 1] == longer[i]))
        return 1;
      // "tsk": a word left with no vowel is no word of its own.
      auto vowel = [](char c) {
        return std::string_view("aeiouy").find(c) != std::string_view::npos;
      };
      bool none_left = std::none_of(shorter.begin(), shorter.end(), vowel);
      // "tsk" against "task" fits at i = 1: the lost "a" is a vowel and "tsk" has none left, so
      // the cost is 2. A vowel lost from the end does not count: "th" against "the" fits at i = 2,
      // the last letter, and gives 0.
      return vowel(longer[i]) && none_left && i + 1 < longer.size() ? 2 : 0;
    }
    return 0;
  };
  if (n + 1 == m && n >= 2) return one_less(said, word);
  // With a letter too many the roles are swapped, and only a doubled letter is forgiven: "thee"
  // becomes "the" at cost 1. The comparison with 1 turns away the lost-vowel result, which makes
  // sense only when the typed word is the shorter one.
  if (n == m + 1) return one_less(word, said) == 1 ? 1 : 0;
  return 0;
}

// Real words a slip away from a request word ("form" is no "from"), and the
// words of amounts and dates.
bool never_a_slip(std::string_view w) {
  // Without this list "form" would be rewritten: it differs from "from" by one swap, which costs
  // 1. The short month names and number words are kept for the same reason, as a change to one of
  // them would alter a date or an amount.
  static constexpr std::array<std::string_view, 30> words = {
      "form", "mid",   "early", "late", "may", "one",    "two",    "three",  "four",   "five",
      "six",  "seven", "eight", "nine", "ten", "eleven", "twelve", "twenty", "thirty", "st",
      "mar",  "jan",   "feb",   "apr",  "jun", "jul",    "aug",    "sep",    "oct",    "nov"};
  return std::find(words.begin(), words.end(), w) != words.end();
}

}  // namespace

namespace {

// "its urgent", "its done": "it's" without its apostrophe, before a state.
bool state_after_its(std::string_view w) {
  // "a" is here for "its a priority". A noun such as "deadline" is not, so "its deadline" keeps
  // its possessive.
  static constexpr std::array<std::string_view, 24> words = {
      "urgent", "important", "critical", "done",  "finished", "complete", "completed", "blocked",
      "stuck",  "not",       "no",       "low",   "high",     "medium",   "due",       "overdue",
      "now",    "really",    "very",     "super", "quite",    "also",     "cancelled", "a"};
  return std::find(words.begin(), words.end(), w) != words.end();
}

}  // namespace

// Works in two passes. The first splits "its" and may insert tokens, so it goes by index; the
// second only rewrites words, so its references stay valid. "it" and "is" are pattern words, so
// the second pass leaves the new pair alone.
void correct_slips(Tokens& tokens) {
  // Written as i + 1 < size, not i < size - 1, because the size is unsigned and an empty list
  // would wrap round.
  for (std::size_t i = 0; i + 1 < tokens.size(); ++i) {
    if (tokens[i].w != "its" || !state_after_its(tokens[i + 1].w)) continue;
    tokens[i].w = "it";
    // The added token has an empty span at the end of "it", so the positions of the other tokens
    // in the message still hold. "its done" becomes "it is done" for the patterns, although no
    // "is" was ever typed.
    Token is{"is", tokens[i].end, tokens[i].end};
    tokens.insert(tokens.begin() + static_cast<std::ptrdiff_t>(i) + 1, is);
    ++i;
  }
  const Vocabulary& v = vocabulary();
  for (auto& t : tokens) {
    const std::string& w = t.w;
    // The lower length limit also protects slip_cost, which reads the first letter unchecked. A
    // word with a digit, a capital or an apostrophe is left alone, as it may well be a name or a
    // code.
    if (w.size() < 2 || w.size() > 20 || v.known.contains(w) || date_word(w) || never_a_slip(w) ||
        !std::all_of(w.begin(), w.end(), [](char c) { return c >= 'a' && c <= 'z'; }))
      continue;
    // A verb the task grammar knows, in its base or past form, is taken as meant even when a
    // request word is one slip away; changing it would spoil a title.
    if (is_task_verb(w) || past_to_base(w)) continue;
    int best = 0;
    const std::string* pick = nullptr;
    bool tie = false;
    for (const auto& target : v.targets) {
      int cost = slip_cost(w, target);
      if (cost == 0) continue;
      // A strictly cheaper target replaces the pick and clears an earlier tie; an equal one only
      // marks a tie. Costs of 2, 2 and 1 end with the third target, while 1 and 1 end with a tie
      // and the word stays as typed, since a wrong correction does more harm than none. pick may
      // be kept as a pointer because the target list is static.
      if (best == 0 || cost < best) {
        best = cost;
        pick = &target;
        tie = false;
      } else if (cost == best) {
        tie = true;
      }
    }
    // Only the word used for matching changes. The token's place in the message still covers the
    // letters as typed.
    if (pick != nullptr && !tie) t.w = *pick;
  }
}

// Looks at the tokens from "from" up to but not including "to". An empty range and a clause that
// fits no rule both give a default Classified, so the caller can't tell them apart by the result.
Classified classify(const Tokens& tokens, std::size_t from, std::size_t to) {
  if (from >= to) return {};
  for (const auto& rule : rules()) {
    if (auto m = rule.pattern.match(tokens, from, to)) {
      // The match is local and can be moved out; the value is copied because the rule belongs to
      // the shared table and must stay intact for the next call.
      return Classified{rule.intent, std::move(*m), rule.value};
    }
  }
  return {};
}

// Undo counts as a change, since it alters the plan as much as the step it takes back. With a
// default branch compilers commonly give no warning about an unlisted enumerator, so a new intent
// that edits the plan must be added here by hand or it will be treated as read-only.
bool changes_plan(Intent intent) {
  switch (intent) {
    case Intent::undo:
    case Intent::create_task:
    case Intent::create_goal:
    case Intent::to_goal:
    case Intent::reschedule:
    case Intent::goal_target:
    case Intent::clear_due:
    case Intent::rename:
    case Intent::priority:
    case Intent::link:
    case Intent::start:
    case Intent::done:
    case Intent::block:
    case Intent::unblock:
    case Intent::drop:
    case Intent::reopen:
    case Intent::comment:
      return true;
    default:
      return false;
  }
}

}  // namespace perlune::coach
