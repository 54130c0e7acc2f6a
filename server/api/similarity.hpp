#pragma once
// When two task or goal titles name the same thing.
//
// Titles are first normalised: ASCII letters lower-cased, and every run of
// characters that are not ASCII letters or digits (blanks, punctuation)
// turned into one space, trimmed at both ends. Other characters (accented
// letters, other scripts) are kept as they are.
//
// - duplicate: the normalised titles are equal ("Send invoice!" and
//   "send  invoice").
// - similar: not duplicates, and after also dropping the filler words "a",
//   "an", "the" and "my":
//     * the same words in any order ("Ship the beta" and "beta ship"), or
//     * an edit distance (insert, delete or replace one byte) of at most one
//       per five characters of the longer title, with at least one edit
//       allowed, when the shorter title has 4 or more characters
//       ("Write report" and "Write reports"; but not "Call mom" and
//       "Call dad", 3 edits in 8 characters).
#include <string>
#include <string_view>

namespace perlune::server::api {

enum class TitleMatch { none, duplicate, similar };

std::string normalize_title(std::string_view title);
TitleMatch compare_titles(std::string_view a, std::string_view b);

}  // namespace perlune::server::api
