#include "server/api/similarity.hpp"

#include <algorithm>
#include <vector>

namespace perlune::server::api {

namespace {

bool ascii_alnum(unsigned char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
}

std::vector<std::string> words_without_filler(const std::string& normalized) {
  static const char* filler[] = {"a", "an", "the", "my"};
  std::vector<std::string> out;
  std::size_t i = 0;
  while (i < normalized.size()) {
    auto end = normalized.find(' ', i);
    if (end == std::string::npos) end = normalized.size();
    std::string w = normalized.substr(i, end - i);
    if (std::none_of(std::begin(filler), std::end(filler), [&](const char* f) { return w == f; })) {
      out.push_back(std::move(w));
    }
    i = end + 1;
  }
  return out;
}

std::string join(const std::vector<std::string>& words) {
  std::string out;
  for (const auto& w : words) out += (out.empty() ? "" : " ") + w;
  return out;
}

std::size_t edit_distance(const std::string& a, const std::string& b) {
  std::vector<std::size_t> prev(b.size() + 1), cur(b.size() + 1);
  for (std::size_t j = 0; j <= b.size(); ++j) prev[j] = j;
  for (std::size_t i = 1; i <= a.size(); ++i) {
    cur[0] = i;
    for (std::size_t j = 1; j <= b.size(); ++j) {
      cur[j] =
          std::min({prev[j] + 1, cur[j - 1] + 1, prev[j - 1] + (a[i - 1] == b[j - 1] ? 0 : 1)});
    }
    std::swap(prev, cur);
  }
  return prev[b.size()];
}

}  // namespace

std::string normalize_title(std::string_view title) {
  std::string out;
  bool gap = false;
  for (unsigned char c : title) {
    if (ascii_alnum(c) || c >= 0x80) {
      if (gap && !out.empty()) out += ' ';
      gap = false;
      out += static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
    } else {
      gap = true;
    }
  }
  return out;
}

TitleMatch compare_titles(std::string_view a, std::string_view b) {
  const std::string na = normalize_title(a), nb = normalize_title(b);
  if (na == nb) return TitleMatch::duplicate;
  auto wa = words_without_filler(na), wb = words_without_filler(nb);
  const std::string ca = join(wa), cb = join(wb);
  if (ca.empty() || cb.empty()) return TitleMatch::none;
  std::sort(wa.begin(), wa.end());
  std::sort(wb.begin(), wb.end());
  if (wa == wb) return TitleMatch::similar;
  const std::size_t shorter = std::min(ca.size(), cb.size());
  const std::size_t longer = std::max(ca.size(), cb.size());
  if (shorter < 4) return TitleMatch::none;
  const std::size_t allowed = std::max<std::size_t>(1, longer / 5);
  // Lengths that differ by more than the allowance cannot be close enough.
  if (longer - shorter > allowed) return TitleMatch::none;
  return edit_distance(ca, cb) <= allowed ? TitleMatch::similar : TitleMatch::none;
}

}  // namespace perlune::server::api
