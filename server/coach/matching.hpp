#pragma once
// Fuzzy matching of what the user called a task ("the invoice") against the
// titles on the board ("Send the invoice to Acme").
#include <string>
#include <string_view>
#include <vector>

namespace perlune::coach {

// Edits between two words, a swap of neighbours counting as one.
std::size_t edit_distance(std::string_view a, std::string_view b);

// Lower-case content words, with small words ("the", "my", "task") dropped.
std::vector<std::string> content_words(std::string_view text);

// How well the query names the title, from 0 (not at all) to 1 (every word of
// the query is in the title, and the title has nothing else). Tolerates plural
// endings and small typos.
double title_score(std::string_view query, std::string_view title);

// The share of the query's words found in a longer text (a window title),
// from 0 to 1, with the same tolerance for endings and typos.
double words_found(std::string_view query, std::string_view text);

struct MatchResult {
  enum class Kind { none, one, ambiguous } kind = Kind::none;
  std::vector<std::size_t> candidates;  // indices into the titles, best first
};

// The title the query names: one clear best, several too close to call, or none.
MatchResult best_title(std::string_view query, const std::vector<std::string>& titles);

}  // namespace perlune::coach
