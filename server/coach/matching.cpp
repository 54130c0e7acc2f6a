/*
 * Scores how well a short phrase names a title by comparing their content words, and picks a title
 * when one stands out. Both texts pass through content_words, which lower-cases, splits and drops
 * small words; word_similarity then grades word pairs from 1.0 for equal down to 0.0 for
 * unrelated. title_score averages the best grade per query word, falls back on initials and
 * numeronyms, and weighs in how much of the title was covered. best_title holds those scores
 * against a threshold and a lead over the runner-up. Nothing is kept between calls.
 */
#include "server/coach/matching.hpp"

#include <algorithm>
#include <array>
#include <cctype>
#include <numeric>

namespace perlune::coach {
namespace {

// The count is part of the type, so adding a word means raising the 30 as well.
constexpr std::array<std::string_view, 30> kSmallWords = {
    "the", "a",     "an",    "my",   "our", "your", "to",   "of",   "for",  "and",
    "on",  "in",    "at",    "with", "it",  "that", "this", "task", "todo", "item",
    "one", "thing", "about", "up",   "me",  "is",   "be",   "some", "all",  "just"};

// Stops at the first difference, then needs the next two letters crossed and the remainder equal:
// for "teh" and "the", i stops at 1. Equal words give false, and the three-letter minimum keeps
// "no" from passing for "on".
bool swapped(std::string_view a, std::string_view b) {
  if (a.size() != b.size() || a.size() < 3) return false;
  std::size_t i = 0;
  while (i < a.size() && a[i] == b[i]) ++i;
  return i + 1 < a.size() && a[i] == b[i + 1] && a[i + 1] == b[i] &&
         a.substr(i + 2) == b.substr(i + 2);
}

// "teh", "adn": a small word with two letters swapped is still a small word.
bool is_small(std::string_view w) {
  return std::any_of(kSmallWords.begin(), kSmallWords.end(),
                     [&](std::string_view s) { return s == w || swapped(s, w); });
}

}  // namespace

// Optimal string alignment: a swap of two neighbours counts as one edit,
// the typo people make most when typing fast.
std::size_t edit_distance(std::string_view a, std::string_view b) {
  // Three rows are enough: prev is row i-1 and before is row i-2, which the swap case reads. The
  // zeros in before are never used, because that case needs i > 1.
  std::vector<std::size_t> before(b.size() + 1), prev(b.size() + 1), cur(b.size() + 1);
  std::iota(prev.begin(), prev.end(), 0);
  for (std::size_t i = 1; i <= a.size(); ++i) {
    cur[0] = i;
    for (std::size_t j = 1; j <= b.size(); ++j) {
      std::size_t sub = prev[j - 1] + (a[i - 1] == b[j - 1] ? 0 : 1);
      cur[j] = std::min({prev[j] + 1, cur[j - 1] + 1, sub});
      if (i > 1 && j > 1 && a[i - 1] == b[j - 2] && a[i - 2] == b[j - 1]) {
        cur[j] = std::min(cur[j], before[j - 2] + 1);
      }
    }
    std::swap(before, prev);
    std::swap(prev, cur);
  }
  return prev[b.size()];
}

namespace {

// Cuts the first suffix that fits and leaves at least three letters, so "dishes" gives "dish" but
// "bring" stays whole. "es" has to come before "s", or "dishes" would give "dishe".
std::string stem(std::string w) {
  for (std::string_view suffix : {"ing", "es", "ed", "s"}) {
    if (w.size() > suffix.size() + 2 && w.ends_with(suffix)) {
      return w.substr(0, w.size() - suffix.size());
    }
  }
  return w;
}

// Tests run from strongest evidence to weakest and the first hit decides. A nonzero grade is at
// least 0.7, which title_score relies on to tell a match from a miss.
double word_similarity(const std::string& q, const std::string& t) {
  if (q == t) return 1.0;
  std::string qs = stem(q), ts = stem(t);
  // Stems can miss a plain plural: "invoices" becomes "invoic" while "invoice" stays whole, so
  // that pair gets its 0.85 from the one-edit test below.
  if (qs == ts) return 0.95;
  std::size_t longest = std::max(q.size(), t.size());
  std::size_t d = edit_distance(q, t);
  if (longest >= 4 && d == 1) return 0.85;
  if (longest >= 8 && d == 2) return 0.75;
  // "renewal" for "renew": one word grown from the other by a short ending.
  const std::string& shorter = q.size() < t.size() ? q : t;
  const std::string& longer = q.size() < t.size() ? t : q;
  if (shorter.size() >= 4 && longer.size() - shorter.size() <= 3 && longer.starts_with(shorter))
    return 0.8;
  // "migration" for "migrate", "preparation" for "prepare": one stem, two endings.
  std::size_t common = 0;
  while (common < shorter.size() && shorter[common] == longer[common]) ++common;
  // The shorter word may lose only its last letter: "migrate" shares "migrat", 6 letters, with
  // "migration", and 6 + 1 reaches its length of 7.
  if (common >= 5 && common + 1 >= shorter.size()) return 0.8;
  // "db" for "database", "mgr" for "manager": a word's consonants, in order.
  if (q.size() >= 2 && q.size() <= 4 && t.size() >= 5 && q[0] == t[0] &&
      q.find_first_of("aeiouy0123456789") == std::string::npos) {
    std::size_t at = 0;
    bool in_order = true;
    for (std::size_t k = 1; k < q.size() && in_order; ++k) {
      // Searching from at + 1 keeps the letters in order and uses no position twice: "mgr" in
      // "manager" finds g at 4, then r at 6.
      at = t.find(q[k], at + 1);
      in_order = at != std::string::npos;
    }
    if (in_order) return 0.7;
  }
  // "doc" for "documentation": a clear prefix of at least three letters.
  if (q.size() >= 3 && t.size() > q.size() && t.starts_with(q)) return 0.7;
  // Lets a plural abbreviation through: "docs" stems to "doc", which starts "documentation".
  if (qs.size() >= 3 && t.size() > qs.size() && t.starts_with(qs)) return 0.7;
  return 0.0;
}

// "pr" for "pull request", "ci" for "continuous integration": the first
// letters of neighbouring title words; where they start, or t.size().
std::size_t initials_at(const std::string& q, const std::vector<std::string>& t) {
  std::string letters = q;
  if (letters.size() >= 3 && letters.back() == 's') letters.pop_back();  // "prs"
  if (letters.size() < 2 || letters.size() > 4) return t.size();
  for (char c : letters) {
    if (c < 'a' || c > 'z') return t.size();
  }
  for (std::size_t i = 0; i + letters.size() <= t.size(); ++i) {
    bool all = true;
    for (std::size_t k = 0; k < letters.size() && all; ++k) all = t[i + k][0] == letters[k];
    if (all) return i;
  }
  return t.size();
}

// "k8s" for "kubernetes", "i18n" for "internationalisation": first letter,
// how many letters between, last letter.
bool numeronym(const std::string& q, const std::string& word) {
  if (q.size() < 3 || word.size() < 4) return false;
  std::size_t n = 0;
  for (std::size_t i = 1; i + 1 < q.size(); ++i) {
    if (q[i] < '0' || q[i] > '9') return false;
    n = n * 10 + static_cast<std::size_t>(q[i] - '0');
    // Stops long digit runs before n can overflow.
    if (n > 64) return false;
  }
  return q.front() == word.front() && q.back() == word.back() && word.size() == n + 2;
}

}  // namespace

std::vector<std::string> content_words(std::string_view text) {
  std::vector<std::string> words;
  std::string cur;
  auto flush = [&] {
    if (!cur.empty() && !is_small(cur)) words.push_back(cur);
    cur.clear();
  };
  for (char c : text) {
    auto u = static_cast<unsigned char>(c);
    // Bytes from 0x80 up count as letters, so a UTF-8 character outside ASCII does not split its
    // word. An apostrophe is skipped without ending the word: "don't" becomes "dont".
    if (std::isalnum(u) || u >= 0x80) {
      cur.push_back(static_cast<char>(std::tolower(u)));
    } else if (c != '\'') {
      flush();
    }
  }
  flush();
  return words;
}

// Unlike title_score, this ignores how much of the text was covered, so a long text costs nothing,
// and it does not try initials or numeronyms.
double words_found(std::string_view query, std::string_view text) {
  auto q = content_words(query);
  auto t = content_words(text);
  if (q.empty() || t.empty()) return 0.0;
  double sum = 0.0;
  for (const auto& qw : q) {
    double best = 0.0;
    for (const auto& tw : t) best = std::max(best, word_similarity(qw, tw));
    sum += best;
  }
  return sum / static_cast<double>(q.size());
}

double title_score(std::string_view query, std::string_view title) {
  auto q = content_words(query);
  auto t = content_words(title);
  if (q.empty() || t.empty()) return 0.0;
  double sum = 0.0;
  std::vector<bool> used(t.size(), false);
  for (const auto& qw : q) {
    double best = 0.0;
    std::size_t best_i = t.size();
    for (std::size_t i = 0; i < t.size(); ++i) {
      double s = word_similarity(qw, t[i]);
      if (s > best) {
        best = s;
        best_i = i;
      }
    }
    // Below 0.7 means no title word matched at all, so best_i still equals t.size() here.
    if (best < 0.7) {
      if (std::size_t at = initials_at(qw, t); at < t.size()) {
        best = 0.9;
        // Must drop the plural "s" by the same rule as initials_at, so that "prs" marks two title
        // words as used and not three.
        std::size_t n = qw.size() >= 3 && qw.back() == 's' ? qw.size() - 1 : qw.size();
        for (std::size_t k = 0; k < n; ++k) used[at + k] = true;
        best_i = t.size();
      } else {
        for (std::size_t i = 0; i < t.size(); ++i) {
          if (numeronym(qw, t[i])) {
            best = 0.9;
            best_i = i;
            break;
          }
        }
      }
    }
    sum += best;
    if (best_i < t.size()) used[best_i] = true;
  }
  // For "the invoice" against "Send the invoice", the query part is 1.0 and one of two title words
  // is covered, giving 0.75 + 0.125 = 0.875.
  double query_part = sum / static_cast<double>(q.size());
  double covered = static_cast<double>(std::count(used.begin(), used.end(), true)) /
                   static_cast<double>(t.size());
  // Every query word has to count for much more than how much of the title it covers.
  return query_part * (0.75 + 0.25 * covered);
}

MatchResult best_title(std::string_view query, const std::vector<std::string>& titles) {
  constexpr double kThreshold = 0.5;
  constexpr double kClearLead = 0.12;
  std::vector<std::pair<double, std::size_t>> scored;
  for (std::size_t i = 0; i < titles.size(); ++i) {
    double s = title_score(query, titles[i]);
    if (s >= kThreshold) scored.emplace_back(s, i);
  }
  // Stable, so titles with equal scores stay in the order they were passed in.
  std::stable_sort(scored.begin(), scored.end(),
                   [](const auto& a, const auto& b) { return a.first > b.first; });
  MatchResult r;
  for (const auto& [s, i] : scored) r.candidates.push_back(i);
  if (scored.empty()) return r;
  // The last test lets a full match win on a small lead: "send the invoice" scores 1.0 on its own
  // title and about 0.917 on "Send the invoice to Acme", a gap under 0.12. Two identical titles
  // both score 1.0 and stay ambiguous.
  bool clear = scored.size() == 1 || scored[0].first - scored[1].first >= kClearLead ||
               (scored[0].first > 0.999 && scored[1].first <= 0.999);
  r.kind = clear ? MatchResult::Kind::one : MatchResult::Kind::ambiguous;
  return r;
}

}  // namespace perlune::coach
