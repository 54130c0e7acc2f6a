// The coach benchmark. A requests file (corpus.tsv, heldout.tsv, blind-*.tsv)
// measures how many messages the coach turns into exactly the expected plan
// changes; a time-expressions file (*-times.tsv) how many date phrases the
// date finder reads as meant, and how often it sets a date not meant.
// Every case runs at Tuesday 2026-03-03 10:00 (UTC) on the same board; the
// format of both files is in WRITING.md.
#include <cmath>
#include <sstream>

#include "bench/coach/bench.hpp"

namespace perlune::bench {

std::vector<std::string> split(const std::string& s, char sep) {
  std::vector<std::string> out;
  std::stringstream in(s);
  std::string item;
  while (std::getline(in, item, sep)) out.push_back(item);
  if (!s.empty() && s.back() == sep) out.emplace_back();
  return out;
}

std::string file_name(const std::string& path) {
  auto slash = path.find_last_of('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

int short_of(int right, int all, double goal) {
  int needed = static_cast<int>(std::ceil(goal * all - 1e-9));
  return needed > right ? needed - right : 0;
}

}  // namespace perlune::bench

int main(int argc, char** argv) {
  const std::string path = argc > 1 ? argv[1] : "bench/coach/corpus.tsv";
  const std::string suffix = "-times.tsv";
  const bool times = path.size() >= suffix.size() &&
                     path.compare(path.size() - suffix.size(), suffix.size(), suffix) == 0;
  return times ? perlune::bench::run_times(path) : perlune::bench::run_requests(path);
}
