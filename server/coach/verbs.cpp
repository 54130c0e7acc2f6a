/*
 * Recognises verbs by looking words up in two fixed tables: a sorted list of plain forms and a
 * short list of irregular past forms. is_task_verb is a plain search of the sorted list.
 * past_to_base tries the irregular pairs first, then strips "ed" and tests the spellings that
 * could have produced it against the same sorted list, so a regular past form is recognised only
 * when its plain form is listed. Nothing here changes case, so words must arrive in lower case.
 * The tables are constant, so calls may run at once from several threads.
 */
#include "server/coach/verbs.hpp"

#include <algorithm>
#include <array>
#include <utility>

namespace perlune::coach {
namespace {

// Sorted, for binary search. Words that are mostly nouns in a shopping list
// ("milk", "tape") are left out, so "buy eggs, milk and bread" stays whole.
constexpr std::array<std::string_view, 254> kVerbs = {
    "accept",    "add",        "adjust",    "alert",       "analyse",   "analyze",  "answer",
    "apply",     "approve",    "archive",   "arrange",     "ask",       "assemble", "attend",
    "audit",     "back",       "bake",      "bathe",       "bid",       "bin",      "book",
    "borrow",    "brainstorm", "bring",     "brush",       "budget",    "build",    "bundle",
    "buy",       "calculate",  "call",      "cancel",      "cash",      "catch",    "change",
    "charge",    "chase",      "check",     "choose",      "clean",     "clear",    "close",
    "collect",   "come",       "compare",   "complete",    "confirm",   "contact",  "contribute",
    "cook",      "copy",       "count",     "cover",       "create",    "cut",      "cycle",
    "deal",      "debug",      "declutter", "decorate",    "defrost",   "delete",   "deliver",
    "deploy",    "deposit",    "descale",   "design",      "discuss",   "do",       "donate",
    "download",  "draft",      "draw",      "drink",       "drive",     "drop",     "dust",
    "eat",       "edit",       "email",     "empty",       "estimate",  "exercise", "expense",
    "fax",       "feed",       "fetch",     "file",        "fill",      "finalise", "finalize",
    "find",      "finish",     "fix",       "fold",        "follow",    "frame",    "get",
    "give",      "go",         "grab",      "grade",       "hand",      "hang",     "help",
    "hire",      "hoover",     "host",      "implement",   "inspect",   "install",  "insure",
    "interview", "invite",     "invoice",   "iron",        "join",      "jot",      "label",
    "learn",     "leave",      "load",      "lock",        "log",       "mail",     "make",
    "measure",   "meet",       "mend",      "merge",       "message",   "migrate",  "mop",
    "move",      "mow",        "negotiate", "order",       "organise",  "organize", "outline",
    "pack",      "paint",      "pay",       "phone",       "photocopy", "pick",     "plan",
    "plant",     "play",       "polish",    "post",        "practice",  "practise", "prep",
    "prepare",   "present",    "print",     "prune",       "publish",   "pull",     "purchase",
    "put",       "read",       "rearrange", "rebook",      "reconcile", "record",   "recycle",
    "refactor",  "refill",     "refund",    "register",    "release",   "remove",   "renew",
    "rent",      "repair",     "replace",   "reply",       "report",    "research", "reserve",
    "respond",   "restock",    "return",    "review",      "rewrite",   "ring",     "run",
    "sand",      "save",       "scan",      "schedule",    "sell",      "send",     "service",
    "set",       "setup",      "sew",       "share",       "sharpen",   "ship",     "shop",
    "shovel",    "sign",       "sketch",    "skim",        "sort",      "speak",    "start",
    "stretch",   "study",      "submit",    "subscribe",   "swap",      "sweep",    "take",
    "talk",      "teach",      "test",      "text",        "thank",     "tidy",     "top",
    "track",     "train",      "transfer",  "translate",   "trim",      "try",      "tune",
    "turn",      "tweet",      "unpack",    "unsubscribe", "update",    "upgrade",  "upload",
    "vacuum",    "validate",   "verify",    "visit",       "vote",      "wake",     "walk",
    "wash",      "watch",      "water",     "weed",        "wipe",      "wire",     "withdraw",
    "wrap",      "write",
};

// Searched from front to back, so the pairs may stand in any order. Verbs whose past looks like
// the plain form ("put", "read") have no pair, and past_to_base returns nothing for them. Each
// plain form on the right is also in kVerbs, so both ways through past_to_base give a word that
// is_task_verb accepts.
const std::array<std::pair<std::string_view, std::string_view>, 34> kIrregular = {{
    {"went", "go"},      {"gone", "go"},      {"sent", "send"},     {"paid", "pay"},
    {"bought", "buy"},   {"wrote", "write"},  {"written", "write"}, {"took", "take"},
    {"taken", "take"},   {"made", "make"},    {"did", "do"},        {"done", "do"},
    {"got", "get"},      {"rang", "ring"},    {"rung", "ring"},     {"gave", "give"},
    {"given", "give"},   {"met", "meet"},     {"found", "find"},    {"left", "leave"},
    {"ran", "run"},      {"spoke", "speak"},  {"brought", "bring"}, {"built", "build"},
    {"drew", "draw"},    {"drawn", "draw"},   {"fed", "feed"},      {"sold", "sell"},
    {"caught", "catch"}, {"taught", "teach"}, {"dealt", "deal"},    {"hung", "hang"},
    {"swept", "sweep"},  {"drove", "drive"},
}};

// The search compares bytes and relies on kVerbs staying in order: a word added out of place may
// be missed, and so may its neighbours. The array's size must match too, since spare slots would
// be empty strings at the end and break the order.
bool listed(std::string_view w) { return std::binary_search(kVerbs.begin(), kVerbs.end(), w); }

}  // namespace

// Plain forms only: "call" is true, "called" and "calls" are false.
bool is_task_verb(std::string_view word) { return listed(word); }

std::optional<std::string> past_to_base(std::string_view w) {
  for (const auto& [past, base] : kIrregular) {
    if (w == past) return std::string(base);
  }
  // The irregular pairs come before this length test because some, such as "fed", are shorter than
  // four letters. "need" gets past it, but neither "ne" nor "nee" is listed, so it ends as
  // nothing.
  if (w.size() < 4 || !w.ends_with("ed")) return std::nullopt;
  // A view into the caller's word; results are copied into strings, so they outlive it.
  std::string_view stem = w.substr(0, w.size() - 2);
  // "called" → "call", "renewed" → "renew", "booked" → "book"
  if (listed(stem)) return std::string(stem);
  // "filed" → "file", "updated" → "update"
  std::string e = std::string(stem) + "e";
  if (listed(e)) return e;
  // "applied" → "apply"
  if (stem.ends_with('i')) {
    // The "i" stands where the plain form has "y": "applied" leaves "appli", then "appl" and "y".
    std::string y = std::string(stem.substr(0, stem.size() - 1)) + "y";
    if (listed(y)) return y;
  }
  // "shopped" → "shop"
  if (stem.size() >= 3 && stem[stem.size() - 1] == stem[stem.size() - 2]) {
    // "shopped" leaves "shopp", which loses one "p". A doubled letter that belongs to the verb, as
    // in "called", has already matched as a whole stem above. The size test keeps both index reads
    // inside the stem.
    std::string_view single = stem.substr(0, stem.size() - 1);
    if (listed(single)) return std::string(single);
  }
  // An "ed" word with no listed verb behind it, such as "needed", is not a task verb's past.
  return std::nullopt;
}

}  // namespace perlune::coach
