#include "server/speech/language_model.hpp"

#include <unistd.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <stdexcept>
#include <string_view>
#include <thread>
#include <unordered_set>

#include <pocketsphinx.h>
#include <sphinxbase/ckd_alloc.h>
#include <sphinxbase/ngram_model.h>

#include "common/logging.hpp"
#include "server/speech/coach_phrases.hpp"

namespace perlune::speech::lm {
namespace {

constexpr int kBos = 0, kEos = 1;
constexpr int kBits = 21;
constexpr std::uint64_t kMask = (std::uint64_t{1} << kBits) - 1;

std::uint64_t pack(const int* ids, int n) {
  std::uint64_t key = 0;
  for (int i = 0; i < n; ++i) key |= static_cast<std::uint64_t>(ids[i]) << (kBits * i);
  return key;
}

int unpack(std::uint64_t key, int i) { return static_cast<int>((key >> (kBits * i)) & kMask); }

std::string log10_text(double p) {
  char buf[32];
  std::snprintf(buf, sizeof buf, "%.6f", p > 0 ? std::log10(p) : -99.0);
  return buf;
}

}  // namespace

NgramCounts::NgramCounts(int order) : order_(std::clamp(order, 1, 3)), counts_(order_) {
  id("<s>");
  id("</s>");
}

int NgramCounts::id(const std::string& word) {
  auto [it, added] = ids_.try_emplace(word, static_cast<int>(words_.size()));
  if (added) {
    if (words_.size() >= kMask) throw std::length_error("n-gram vocabulary too large");
    words_.push_back(word);
  }
  return it->second;
}

void NgramCounts::add(const Sentence& words, std::uint32_t times) {
  if (words.empty() || times == 0) return;
  std::vector<int> t;
  t.reserve(words.size() + 2);
  t.push_back(kBos);
  for (const auto& w : words) {
    if (w.empty() || w == "<s>" || w == "</s>") continue;
    t.push_back(id(w));
  }
  if (t.size() == 1) return;
  t.push_back(kEos);
  ++sentences_;
  for (std::size_t i = 1; i < t.size(); ++i) {
    for (int k = 1; k <= order_ && static_cast<std::size_t>(k) <= i + 1; ++k) {
      counts_[k - 1][pack(&t[i + 1 - k], k)] += times;
    }
  }
}

std::vector<std::string> NgramCounts::vocabulary() const {
  return {words_.begin() + 2, words_.end()};
}

std::string NgramCounts::arpa(Smoothing smoothing,
                              const std::vector<std::string>& known_only) const {
  const int n = order_;
  // Unigrams: maximum likelihood over what the sentences say (the model is
  // closed over its own words), zero for <s> and the known-only words.
  std::vector<double> uni(words_.size(), 0.0);
  double total = 0;
  for (const auto& [key, c] : counts_[0]) total += c;
  for (const auto& [key, c] : counts_[0]) uni[unpack(key, 0)] = total > 0 ? c / total : 0;

  // probs[k] and bows[k] are keyed by (k+1)-grams.
  std::vector<std::unordered_map<std::uint64_t, double>> probs(n), bows(n);
  std::function<double(const int*, int, int)> prob = [&](const int* h, int hn, int w) -> double {
    if (hn == 0) return uni[w];
    std::array<int, 3> g{};
    std::copy(h, h + hn, g.begin());
    g[hn] = w;
    if (auto it = probs[hn].find(pack(g.data(), hn + 1)); it != probs[hn].end()) return it->second;
    double bow = 1.0;
    if (auto b = bows[hn - 1].find(pack(h, hn)); b != bows[hn - 1].end()) bow = b->second;
    return bow * prob(h + 1, hn - 1, w);
  };

  for (int k = 1; k < n; ++k) {  // k = history length
    // Group the (k+1)-grams by history.
    std::unordered_map<std::uint64_t, std::vector<std::pair<int, std::uint32_t>>> by_history;
    std::uint64_t n1 = 0, n2 = 0;
    for (const auto& [key, c] : counts_[k]) {
      by_history[key & ((std::uint64_t{1} << (kBits * k)) - 1)].emplace_back(unpack(key, k), c);
      if (c == 1) ++n1;
      if (c == 2) ++n2;
    }
    double discount =
        n1 + n2 > 0 ? static_cast<double>(n1) / static_cast<double>(n1 + 2 * n2) : 0.5;
    discount = std::clamp(discount, 0.1, 0.9);
    for (const auto& [hkey, next] : by_history) {
      std::array<int, 3> h{};
      for (int i = 0; i < k; ++i) h[i] = unpack(hkey, i);
      double c_h = 0;
      for (const auto& [w, c] : next) c_h += c;
      const double types = static_cast<double>(next.size());
      double sum_p = 0, sum_lower = 0;
      for (const auto& [w, c] : next) {
        double lower = prob(h.data() + 1, k - 1, w);
        double p = smoothing == Smoothing::witten_bell
                       ? (c + types * lower) / (c_h + types)
                       : (std::max(c - discount, 0.0) + discount * types * lower) / c_h;
        std::array<int, 3> g = h;
        g[k] = w;
        probs[k][pack(g.data(), k + 1)] = p;
        sum_p += p;
        sum_lower += lower;
      }
      // What is left for the words never seen after h, spread as the shorter
      // history spreads it over the same words.
      double left = std::max(0.0, 1.0 - sum_p), lower_left = std::max(0.0, 1.0 - sum_lower);
      bows[k - 1][hkey] = lower_left > 1e-12 ? left / lower_left : 1.0;
    }
  }

  // Write, each order sorted by its words so the text is the same every time.
  auto words_of = [&](std::uint64_t key, int len) {
    std::string s;
    for (int i = 0; i < len; ++i) {
      if (i) s += ' ';
      s += words_[unpack(key, i)];
    }
    return s;
  };
  std::vector<std::string> extra;
  for (const auto& w : known_only) {
    if (!w.empty() && !ids_.contains(w) && std::find(extra.begin(), extra.end(), w) == extra.end())
      extra.push_back(w);
  }
  std::vector<std::vector<std::pair<std::string, std::string>>> lines(n);
  for (std::size_t w = 0; w < words_.size(); ++w) {
    double p = w == kBos ? 0.0 : uni[w];
    std::string line = log10_text(p) + '\t' + words_[w];
    if (n > 1) {
      auto b = bows[0].find(static_cast<std::uint64_t>(w));
      if (b != bows[0].end()) line += '\t' + log10_text(b->second);
    }
    lines[0].emplace_back(words_[w], std::move(line));
  }
  for (const auto& w : extra) lines[0].emplace_back(w, "-99.000000\t" + w);
  for (int k = 1; k < n; ++k) {
    for (const auto& [key, p] : probs[k]) {
      std::string ws = words_of(key, k + 1);
      std::string line = log10_text(p) + '\t' + ws;
      if (k + 1 < n) {
        auto b = bows[k].find(key);
        if (b != bows[k].end()) line += '\t' + log10_text(b->second);
      }
      lines[k].emplace_back(std::move(ws), std::move(line));
    }
  }
  // Orders with nothing in them are left out: a model of one-word
  // sentences is a bigram model.
  int written = n;
  while (written > 1 && lines[written - 1].empty()) --written;
  std::string out = "\\data\\\n";
  for (int k = 0; k < written; ++k)
    out += "ngram " + std::to_string(k + 1) + "=" + std::to_string(lines[k].size()) + "\n";
  for (int k = 0; k < written; ++k) {
    std::sort(lines[k].begin(), lines[k].end());
    out += "\n\\" + std::to_string(k + 1) + "-grams:\n";
    for (const auto& [key, line] : lines[k]) out += line + '\n';
  }
  out += "\n\\end\\\n";
  return out;
}

// ---------------------------------------------------------------- words

std::string number_words(int n) {
  static const std::array<const char*, 20> ones = {
      "zero",     "one",     "two",     "three",     "four",     "five",    "six",
      "seven",    "eight",   "nine",    "ten",       "eleven",   "twelve",  "thirteen",
      "fourteen", "fifteen", "sixteen", "seventeen", "eighteen", "nineteen"};
  static const std::array<const char*, 10> tens = {"",      "",      "twenty",  "thirty", "forty",
                                                   "fifty", "sixty", "seventy", "eighty", "ninety"};
  if (n < 0 || n > 9999) return std::to_string(n);
  if (n < 20) return ones[n];
  if (n < 100) return std::string(tens[n / 10]) + (n % 10 ? std::string(" ") + ones[n % 10] : "");
  if (n < 1000) {
    return std::string(ones[n / 100]) + " hundred" + (n % 100 ? " " + number_words(n % 100) : "");
  }
  return number_words(n / 1000) + " thousand" + (n % 1000 ? " " + number_words(n % 1000) : "");
}

std::string ordinal_words(int n) {
  static const std::array<const char*, 20> ones = {
      "zeroth",    "first",     "second",      "third",      "fourth",
      "fifth",     "sixth",     "seventh",     "eighth",     "ninth",
      "tenth",     "eleventh",  "twelfth",     "thirteenth", "fourteenth",
      "fifteenth", "sixteenth", "seventeenth", "eighteenth", "nineteenth"};
  static const std::array<const char*, 10> tens = {
      "",         "",         "twentieth",  "thirtieth", "fortieth",
      "fiftieth", "sixtieth", "seventieth", "eightieth", "ninetieth"};
  if (n < 0 || n > 99) return number_words(n);
  if (n < 20) return ones[n];
  if (n % 10 == 0) return tens[n / 10];
  return number_words(n - n % 10) + " " + ones[n % 10];
}

Sentence spoken_words(const std::string& text) {
  // A few accented Latin letters folded to their plain ones; other
  // non-ASCII text is dropped.
  static const std::map<std::string_view, char> folded = {
      {"\xC3\xA0", 'a'}, {"\xC3\xA1", 'a'}, {"\xC3\xA2", 'a'}, {"\xC3\xA4", 'a'}, {"\xC3\xA7", 'c'},
      {"\xC3\xA8", 'e'}, {"\xC3\xA9", 'e'}, {"\xC3\xAA", 'e'}, {"\xC3\xAB", 'e'}, {"\xC3\xAD", 'i'},
      {"\xC3\xAE", 'i'}, {"\xC3\xB1", 'n'}, {"\xC3\xB3", 'o'}, {"\xC3\xB4", 'o'}, {"\xC3\xB6", 'o'},
      {"\xC3\xBA", 'u'}, {"\xC3\xBC", 'u'}};
  Sentence out;
  std::string word;
  auto flush = [&] {
    while (!word.empty() && word.back() == '\'') word.pop_back();
    std::size_t start = word.find_first_not_of('\'');
    if (start != std::string::npos) {
      word = word.substr(start);
      if (std::isdigit(static_cast<unsigned char>(word[0]))) {
        if (word.size() <= 4) {
          for (auto& w : spoken_words(number_words(std::stoi(word)))) out.push_back(w);
        } else {
          for (char d : word) out.push_back(number_words(d - '0'));
        }
      } else {
        out.push_back(word);
      }
    }
    word.clear();
  };
  for (std::size_t i = 0; i < text.size(); ++i) {
    unsigned char c = static_cast<unsigned char>(text[i]);
    if (c >= 0x80) {
      if (i + 1 < text.size()) {
        auto f = folded.find(std::string_view(text).substr(i, 2));
        if (f != folded.end()) {
          word.push_back(f->second);
          ++i;
          continue;
        }
      }
      if (c == 0xE2 && i + 2 < text.size() && static_cast<unsigned char>(text[i + 1]) == 0x80 &&
          static_cast<unsigned char>(text[i + 2]) == 0x99) {  // right single quote
        word.push_back('\'');
        i += 2;
        continue;
      }
      flush();
      while (i + 1 < text.size() && (static_cast<unsigned char>(text[i + 1]) & 0xC0) == 0x80) ++i;
      continue;
    }
    if (std::isalpha(c)) {
      if (!word.empty() && std::isdigit(static_cast<unsigned char>(word.back()))) flush();
      word.push_back(static_cast<char>(std::tolower(c)));
    } else if (std::isdigit(c)) {
      if (!word.empty() && !std::isdigit(static_cast<unsigned char>(word.back()))) flush();
      word.push_back(static_cast<char>(c));
    } else if (c == '\'' && !word.empty() &&
               !std::isdigit(static_cast<unsigned char>(word.back()))) {
      word.push_back('\'');
    } else {
      flush();
      if (c == '&')
        out.push_back("and");
      else if (c == '+')
        out.push_back("plus");
      else if (c == '%')
        out.push_back("percent");
      else if (c == '@')
        out.push_back("at");
    }
  }
  flush();
  return out;
}

// ---------------------------------------------------------------- pronunciations

namespace {

bool vowel(char c) { return c == 'a' || c == 'e' || c == 'i' || c == 'o' || c == 'u' || c == 'y'; }

// English spelling rules, greedy from the left. Rough, but the language
// model does most of the work: the phones only have to be close enough that
// the decoder prefers this word where the user says it.
std::string spelling_rules(const std::string& w, bool reduce) {
  std::vector<std::string> ph;
  const std::size_t n = w.size();
  auto at = [&](std::size_t i) { return i < n ? w[i] : '\0'; };
  auto starts = [&](std::size_t i, std::string_view s) { return w.compare(i, s.size(), s) == 0; };
  // A silent final e: "base", "lake", not "be" or "free".
  bool silent_e = n > 2 && w[n - 1] == 'e' && !vowel(w[n - 2]) && w[n - 2] != 'l';
  std::size_t end = silent_e ? n - 1 : n;
  for (std::size_t i = 0; i < end;) {
    char c = w[i];
    // Vowels: digraphs, r-colouring, then long before consonant + silent e, else short.
    if (vowel(c) && !(c == 'y' && i == 0)) {
      static const std::array<std::pair<std::string_view, std::string_view>, 21> digraphs = {
          {{"eau", "OW"},  {"ee", "IY"}, {"ea", "IY"}, {"oo", "UW"}, {"ou", "AW"}, {"oi", "OY"},
           {"oy", "OY"},   {"ai", "EY"}, {"ay", "EY"}, {"au", "AO"}, {"aw", "AO"}, {"ei", "EY"},
           {"ey", "EY"},   {"ie", "IY"}, {"oa", "OW"}, {"ue", "UW"}, {"ui", "UW"}, {"eu", "Y UW"},
           {"ew", "Y UW"}, {"ow", "OW"}, {"ye", "AY"}}};
      bool done = false;
      for (const auto& [g, p] : digraphs) {
        if (starts(i, g) && i + g.size() <= end) {
          ph.emplace_back(p);
          i += g.size();
          done = true;
          break;
        }
      }
      if (done) continue;
      if (at(i + 1) == 'r' && !vowel(at(i + 2))) {
        ph.emplace_back(c == 'a' ? "AA R" : c == 'o' ? "AO R" : "ER");
        i += 2;
        continue;
      }
      bool last = i + 1 == end;
      bool long_vowel = silent_e && i + 2 == end && !vowel(at(i + 1));
      switch (c) {
        case 'a':
          ph.emplace_back(long_vowel ? "EY" : last ? "AH" : "AE");
          break;
        case 'e':
          ph.emplace_back(long_vowel || last ? "IY" : "EH");
          break;
        case 'i':
          ph.emplace_back(long_vowel ? "AY" : last ? "IY" : "IH");
          break;
        case 'o':
          ph.emplace_back(long_vowel || last ? "OW" : "AA");
          break;
        case 'u':
          ph.emplace_back(long_vowel ? "UW" : "AH");
          break;
        default:
          ph.emplace_back(last ? "IY" : "IH");
          break;  // y
      }
      ++i;
      continue;
    }
    static const std::array<std::pair<std::string_view, std::string_view>, 13> clusters = {
        {{"tch", "CH"},
         {"sch", "S K"},
         {"dge", "JH"},
         {"ch", "CH"},
         {"sh", "SH"},
         {"th", "TH"},
         {"ph", "F"},
         {"wh", "W"},
         {"ck", "K"},
         {"ng", "NG"},
         {"qu", "K W"},
         {"gh", "G"},
         {"x", "K S"}}};
    bool done = false;
    for (const auto& [g, p] : clusters) {
      if (starts(i, g)) {
        if (g == "gh" && i > 0) {
          // "night", "high": silent after a vowel.
        } else {
          ph.emplace_back(i == 0 && g == "x" ? "Z" : p);
        }
        i += g.size();
        done = true;
        break;
      }
    }
    if (done) continue;
    if (i == 0 && (starts(0, "kn") || starts(0, "wr") || starts(0, "gn") || starts(0, "ps"))) {
      ++i;
      continue;
    }
    if (i > 0 && w[i - 1] == c) {  // doubled consonant said once
      ++i;
      continue;
    }
    char next = at(i + 1);
    bool soft = next == 'e' || next == 'i' || next == 'y';
    switch (c) {
      case 'b':
        ph.emplace_back("B");
        break;
      case 'c':
        ph.emplace_back(soft ? "S" : "K");
        break;
      case 'd':
        ph.emplace_back("D");
        break;
      case 'f':
        ph.emplace_back("F");
        break;
      case 'g':
        ph.emplace_back(soft && i + 2 >= n ? "JH" : "G");
        break;
      case 'h':
        if (vowel(next)) ph.emplace_back("HH");
        break;
      case 'j':
        ph.emplace_back("JH");
        break;
      case 'k':
        ph.emplace_back("K");
        break;
      case 'l':
        ph.emplace_back("L");
        break;
      case 'm':
        ph.emplace_back("M");
        break;
      case 'n':
        ph.emplace_back("N");
        break;
      case 'p':
        ph.emplace_back("P");
        break;
      case 'q':
        ph.emplace_back("K");
        break;
      case 'r':
        ph.emplace_back("R");
        break;
      case 's':
        ph.emplace_back(i + 1 == end && i > 0 && !vowel(w[i - 1]) &&
                                std::string_view("ptkf").find(w[i - 1]) == std::string_view::npos
                            ? "Z"
                            : "S");
        break;
      case 't':
        ph.emplace_back("T");
        break;
      case 'v':
        ph.emplace_back("V");
        break;
      case 'w':
        ph.emplace_back("W");
        break;
      case 'y':
        ph.emplace_back("Y");
        break;
      case 'z':
        ph.emplace_back("Z");
        break;
      default:
        break;  // apostrophes and anything else are silent
    }
    ++i;
  }
  if (silent_e && ph.empty()) ph.emplace_back("IY");
  if (reduce) {
    // Unstressed syllables said as a schwa: every short vowel after the
    // first vowel ("vantablue" V AE N T AH B L UW).
    bool first = true;
    for (auto& p : ph) {
      bool is_vowel = p == "AE" || p == "AA" || p == "AH" || p == "EH" || p == "IH" || p == "IY" ||
                      p == "EY" || p == "AY" || p == "OW" || p == "UW" || p == "AO" || p == "AW" ||
                      p == "OY" || p == "ER" || p == "AA R" || p == "AO R" || p == "Y UW";
      if (!is_vowel) continue;
      if (!first && (p == "AE" || p == "AA" || p == "EH" || p == "IH")) p = "AH";
      first = false;
    }
  }
  std::string out;
  for (const auto& p : ph) {
    if (!out.empty()) out += ' ';
    out += p;
  }
  return out;
}

}  // namespace

std::vector<std::string> pronunciations(const std::string& word,
                                        const PronunciationLookup& lookup) {
  std::string w;
  for (char c : word) {
    if (std::isalpha(static_cast<unsigned char>(c)))
      w.push_back(static_cast<char>(std::tolower(c)));
  }
  if (w.empty()) return {};
  if (lookup) {
    if (auto p = lookup(w)) return {*p};
    // Two or three dictionary words of three letters or more, the longest
    // first piece first: "snowpeak", "datasync", "taskflowhub".
    const std::size_t n = w.size();
    for (std::size_t a = n - 3; a >= 3 && a < n; --a) {
      auto first = lookup(w.substr(0, a));
      if (!first) continue;
      if (auto rest = lookup(w.substr(a))) return {*first + " " + *rest};
      for (std::size_t b = n - 3; b >= a + 3 && b < n; --b) {
        auto second = lookup(w.substr(a, b - a));
        if (!second) continue;
        if (auto third = lookup(w.substr(b))) return {*first + " " + *second + " " + *third};
      }
    }
  }
  std::vector<std::string> out = {spelling_rules(w, false)};
  std::string reduced = spelling_rules(w, true);
  if (reduced != out[0]) out.push_back(reduced);
  return out;
}

std::string guess_pronunciation(const std::string& word, const PronunciationLookup& lookup) {
  auto all = pronunciations(word, lookup);
  return all.empty() ? "" : all.front();
}

std::string dictionary_entries(const std::string& dictionary,
                               const std::function<bool(std::string_view word)>& keep) {
  std::ifstream in(dictionary, std::ios::binary);
  if (!in) return {};
  std::string entries, line;
  while (std::getline(in, line)) {
    auto space = line.find_first_of(" \t");
    if (space == std::string::npos) continue;
    std::string_view head(line.data(), space);
    if (auto paren = head.find('('); paren != std::string_view::npos) head = head.substr(0, paren);
    if (!keep(head)) continue;
    entries += line;
    entries += '\n';
  }
  return entries;
}

std::string temporary_file(std::string path, const std::string& text) {
  int fd = mkstemp(path.data());
  if (fd < 0) return {};
  close(fd);
  std::ofstream out(path, std::ios::binary);
  out << text;
  out.close();
  if (!out) {
    std::error_code ec;
    std::filesystem::remove(path, ec);
    return {};
  }
  return path;
}

// ---------------------------------------------------------------- the fitted model

namespace {

constexpr const char* kSearch = "fitted";
constexpr std::size_t kMaxUsers = 64;  // users whose part is kept; others are rebuilt on demand
constexpr auto kWaitForBuild = std::chrono::seconds(10);

struct ModelRef {  // one reference to a SphinxBase model
  ngram_model_t* m = nullptr;
  ModelRef() = default;
  explicit ModelRef(ngram_model_t* model) : m(model) {}
  ModelRef(ModelRef&& o) noexcept : m(std::exchange(o.m, nullptr)) {}
  ModelRef& operator=(ModelRef&& o) noexcept {
    if (this != &o) {
      reset();
      m = std::exchange(o.m, nullptr);
    }
    return *this;
  }
  ~ModelRef() { reset(); }
  void reset() {
    if (m != nullptr) ngram_model_free(m);
    m = nullptr;
  }
};

// A set of words kept sorted in one buffer: the tens of thousands of words a
// decoder can say take under a megabyte so, against some four as a hash set
// of strings.
class SortedWords {
 public:
  void assign(std::vector<std::string> words) {
    std::sort(words.begin(), words.end());
    words.erase(std::unique(words.begin(), words.end()), words.end());
    text_.clear();
    starts_.clear();
    std::size_t size = 0;
    for (const auto& w : words) size += w.size();
    text_.reserve(size);
    starts_.reserve(words.size() + 1);
    for (const auto& w : words) {
      starts_.push_back(static_cast<std::uint32_t>(text_.size()));
      text_ += w;
    }
    starts_.push_back(static_cast<std::uint32_t>(text_.size()));
    text_.shrink_to_fit();
  }

  bool contains(std::string_view word) const {
    std::size_t lo = 0, hi = starts_.empty() ? 0 : starts_.size() - 1;
    while (lo < hi) {
      std::size_t mid = lo + (hi - lo) / 2;
      std::string_view at(text_.data() + starts_[mid], starts_[mid + 1] - starts_[mid]);
      if (at == word) return true;
      if (at < word) {
        lo = mid + 1;
      } else {
        hi = mid;
      }
    }
    return false;
  }

 private:
  std::string text_;                   // the words one after another, in order
  std::vector<std::uint32_t> starts_;  // where each begins, and the end
};

}  // namespace

struct FittedModel::Impl {
  ps_decoder_t* ps = nullptr;
  std::mutex& ps_mutex;
  Weights weights;
  float lw = 6.5f, wip = 0.65f;
  double log_base = 1.0001;
  int log_shift = 0;
  std::string tmp_dir;
  std::string dictionary;  // the whole pronouncing dictionary, on disk

  // Guarded by `models`: what the decoder's set holds and the users' parts.
  // Reference counts of SphinxBase models are not atomic, so every retain
  // and free of a model the set may hold happens under this lock.
  std::mutex models;
  ModelRef generic, coach;             // coach: the coach's phrases, and every word added for users
  ngram_model_t* set = nullptr;        // owned by the "fitted" search
  ngram_model_t* installed = nullptr;  // its domain part: coach or a user's (held by the set)
  NgramCounts coach_counts{3};
  std::vector<std::string> known_only;  // words added for users
  SortedWords decodable;                // words the search can say
  struct User {
    std::uint64_t hash = 0;
    ModelRef model;  // coach's phrases and the user's titles; none when the titles give no words
    std::uint64_t last_used = 0;
  };
  std::unordered_map<std::string, User> users;
  std::uint64_t clock = 0;

  // Guarded by `jobs`: the worker's queue.
  std::mutex jobs;
  std::condition_variable wake, done;
  std::map<std::string, std::vector<std::string>> pending;
  std::unordered_map<std::string, std::uint64_t> requested;  // hash last asked for per user
  std::string building;
  bool stop = false;
  std::thread worker;

  Impl(ps_decoder_t* decoder, std::mutex& m) : ps(decoder), ps_mutex(m) {}

  // A model from ARPA text, through a temporary file.
  ngram_model_t* read_arpa(const std::string& text) {
    std::string path = temporary_file(tmp_dir + "/lm-XXXXXX", text);
    if (path.empty()) return nullptr;
    // Each model gets its own log table parameters object: their reference
    // counts are not thread-safe, and this runs on the worker.
    logmath_t* lmath = logmath_init(log_base, log_shift, FALSE);
    ngram_model_t* model = ngram_model_read(nullptr, path.c_str(), NGRAM_ARPA, lmath);
    if (model == nullptr) logmath_free(lmath);
    std::filesystem::remove(path);
    return model;
  }

  // Under `models` and `ps_mutex`: a new set of the generic and the coach's
  // model as the "fitted" search. Built on the coach's model, which lists
  // every word added for any user, the search knows them all; a user's
  // model is swapped in afterwards without rebuilding it.
  bool make_search() {
    std::array<ngram_model_t*, 2> parts = {generic.m, coach.m};  // the set retains them
    std::array<const char*, 2> names = {"generic", "domain"};
    std::array<float, 2> w = {weights.generic, 1.0f - weights.generic};
    ngram_model_t* s =
        ngram_model_set_init(nullptr, parts.data(), const_cast<char**>(names.data()), w.data(), 2);
    if (s == nullptr) return false;
    int rv = ps_set_lm(ps, kSearch, s);
    ngram_model_free(s);  // the search holds it
    if (rv < 0 || ps_set_search(ps, kSearch) < 0) return false;
    set = s;
    installed = coach.m;
    find_decodable();
    return true;
  }

  // Under `ps_mutex`: the decoder's dictionary becomes the generic model's
  // words. The search can say no other word until it is added, so the rest
  // of the file (some 55 000 words and 7 MB of the decoder's memory) waits on
  // disk for the titles that bring one.
  bool load_generic_words() {
    std::unordered_set<std::string_view> vocabulary;
    const std::uint32_t n = ngram_model_get_counts(generic.m)[0];
    for (std::uint32_t i = 0; i < n; ++i) {
      if (const char* word = ngram_word(generic.m, static_cast<std::int32_t>(i))) {
        vocabulary.insert(word);
      }
    }
    std::string entries =
        dictionary_entries(dictionary, [&](std::string_view w) { return vocabulary.contains(w); });
    std::string path =
        entries.empty() ? std::string() : temporary_file(tmp_dir + "/dict-XXXXXX", entries);
    bool loaded = !path.empty() && ps_load_dict(ps, path.c_str(), nullptr, nullptr) == 0;
    if (!path.empty()) std::filesystem::remove(path);
    // The whole file, as a decoder would load it, when the part could not be made.
    return loaded || ps_load_dict(ps, dictionary.c_str(), nullptr, nullptr) == 0;
  }

  // Under `ps_mutex`: the dictionary file's entries for `words` go into the
  // decoder, alternative pronunciations included.
  void add_dictionary_words(const std::vector<std::string>& words) {
    std::unordered_set<std::string_view> wanted(words.begin(), words.end());
    std::istringstream lines(
        dictionary_entries(dictionary, [&](std::string_view w) { return wanted.contains(w); }));
    std::string line;
    while (std::getline(lines, line)) {
      auto space = line.find_first_of(" \t");
      auto phones = line.find_first_not_of(" \t", space);
      if (phones == std::string::npos) continue;
      ps_add_word(ps, line.substr(0, space).c_str(), line.c_str() + phones, FALSE);
    }
  }

  // Under `ps_mutex`: the words of the generic and coach parts that the
  // dictionary can say.
  void find_decodable() {
    std::vector<std::string> words;
    for (ngram_model_t* part : {generic.m, coach.m}) {
      if (part == nullptr) continue;
      std::uint32_t n = ngram_model_get_counts(part)[0];
      for (std::uint32_t i = 0; i < n; ++i) {
        const char* word = ngram_word(part, static_cast<std::int32_t>(i));
        if (word == nullptr || word[0] == '<') continue;
        if (char* phones = ps_lookup_word(ps, word)) {
          ckd_free(phones);
          words.emplace_back(word);
        }
      }
    }
    decodable.assign(std::move(words));
  }

  // Under `models` and `ps_mutex`: the domain part of the set becomes
  // `domain` (a user's model or the coach's).
  void swap_domain(ngram_model_t* domain) {
    if (domain == installed) return;
    if (ngram_model_t* old = ngram_model_set_remove(set, "domain", TRUE)) ngram_model_free(old);
    ngram_model_apply_weights(domain, lw, wip);  // as the search did for the others
    ngram_model_set_add(set, ngram_model_retain(domain), "domain", 1.0f, TRUE);
    std::array<const char*, 2> names = {"generic", "domain"};
    std::array<float, 2> w = {weights.generic, 1.0f - weights.generic};
    ngram_model_set_interp(set, names.data(), w.data());
    ngram_model_flush(set);
    installed = domain;
  }

  // Under `models` and `ps_mutex`: makes `words` sayable. Words missing from
  // the dictionary get a pronunciation; the coach's part lists them all (at
  // zero probability) so the rebuilt search knows them.
  bool add_words(const std::vector<std::string>& words) {
    // No n-gram search may exist while words are added: ps_add_word would
    // put each word into every search's models, the shared ones included.
    ps_unset_search(ps, kSearch);
    set = nullptr;
    auto lookup = [&](const std::string& w) -> std::optional<std::string> {
      if (!decodable.contains(w)) return std::nullopt;  // common words only, for compounds
      char* phones = ps_lookup_word(ps, w.c_str());
      if (phones == nullptr) return std::nullopt;
      std::string out(phones);
      ckd_free(phones);
      return out;
    };
    std::vector<std::string> unknown;
    for (const auto& w : words) {
      if (char* phones = ps_lookup_word(ps, w.c_str())) {
        ckd_free(phones);
      } else {
        unknown.push_back(w);
      }
    }
    if (!unknown.empty()) add_dictionary_words(unknown);
    auto log = logging::get("perlune::speech");
    for (const auto& w : words) {
      if (char* phones = ps_lookup_word(ps, w.c_str())) {
        ckd_free(phones);
      } else {
        auto guesses = pronunciations(w, lookup);
        if (guesses.empty() || ps_add_word(ps, w.c_str(), guesses[0].c_str(), FALSE) < 0) {
          log->warn("no pronunciation for \"{}\"", w);
          continue;
        }
        // Further guesses as alternative pronunciations, "word(2)".
        for (std::size_t i = 1; i < guesses.size(); ++i) {
          std::string alt = w + "(" + std::to_string(i + 1) + ")";
          ps_add_word(ps, alt.c_str(), guesses[i].c_str(), FALSE);
        }
      }
      known_only.push_back(w);
    }
    ngram_model_t* rebuilt = read_arpa(coach_counts.arpa(Smoothing::witten_bell, known_only));
    if (rebuilt == nullptr) return false;
    coach = ModelRef(rebuilt);
    return make_search();  // on the coach's model; use() swaps a user's back in
  }

  void build(const std::string& user_id, const std::vector<std::string>& titles,
             std::uint64_t hash) {
    // The coach's sentences and the user's, these weighted to make up
    // `weights.titles` of the whole.
    auto said = phrases::title_sentences(titles);
    std::unordered_set<std::string> words;
    for (const auto& sentence : said) words.insert(sentence.begin(), sentence.end());
    ModelRef model;
    if (!said.empty()) {
      NgramCounts counts = coach_counts;
      double share = std::clamp(static_cast<double>(weights.titles), 0.01, 0.99);
      auto times = static_cast<std::uint32_t>(std::max(
          1.0, std::round(share / (1 - share) * static_cast<double>(coach_counts.sentences()) /
                          static_cast<double>(said.size()))));
      for (const auto& sentence : said) counts.add(sentence, times);
      model = ModelRef(read_arpa(counts.arpa()));
      if (model.m == nullptr) {
        logging::get("perlune::speech")->warn("the titles' language model did not load");
        return;
      }
    }
    std::lock_guard lock(models);
    std::vector<std::string> missing;
    for (const auto& w : words) {
      if (!decodable.contains(w)) missing.push_back(w);
    }
    if (!missing.empty()) {
      std::lock_guard decoder(ps_mutex);
      if (!add_words(missing))
        logging::get("perlune::speech")->error("the fitted search did not rebuild");
    }
    User& u = users[user_id];
    u.hash = hash;
    u.model = std::move(model);  // the set keeps its own reference to an old part
    u.last_used = ++clock;
    if (users.size() > kMaxUsers) {
      auto oldest = users.end();
      for (auto it = users.begin(); it != users.end(); ++it) {
        if (it->second.model.m == installed) continue;
        if (oldest == users.end() || it->second.last_used < oldest->second.last_used) oldest = it;
      }
      if (oldest != users.end()) {
        std::lock_guard queue(jobs);
        requested.erase(oldest->first);
        users.erase(oldest);
      }
    }
  }

  void run_worker() {
    std::unique_lock lock(jobs);
    while (true) {
      wake.wait(lock, [&] { return stop || !pending.empty(); });
      if (stop) return;
      auto job = pending.begin();
      std::string user = job->first;
      std::vector<std::string> titles = std::move(job->second);
      pending.erase(job);
      std::uint64_t hash = requested[user];
      building = user;
      lock.unlock();
      try {
        build(user, titles, hash);
      } catch (const std::exception& e) {
        logging::get("perlune::speech")
            ->error("building a user's language model failed: {}", e.what());
      }
      lock.lock();
      building.clear();
      done.notify_all();
    }
  }
};

FittedModel::FittedModel(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}

FittedModel::~FittedModel() {
  {
    std::lock_guard lock(impl_->jobs);
    impl_->stop = true;
  }
  impl_->wake.notify_all();
  if (impl_->worker.joinable()) impl_->worker.join();
  std::filesystem::remove_all(impl_->tmp_dir);
}

Result<std::unique_ptr<FittedModel>> FittedModel::create(ps_decoder_s* decoder,
                                                         std::mutex& decoder_mutex,
                                                         const std::string& generic_lm,
                                                         const std::string& dictionary,
                                                         Weights weights) {
  auto impl = std::make_unique<Impl>(decoder, decoder_mutex);
  impl->weights = weights;
  impl->dictionary = dictionary;
  std::string dir = (std::filesystem::temp_directory_path() / "perlune-lm-XXXXXX").string();
  if (mkdtemp(dir.data()) == nullptr) return fail("no folder for language models");
  impl->tmp_dir = dir;
  std::lock_guard models(impl->models);
  std::lock_guard lock(decoder_mutex);
  cmd_ln_t* config = ps_get_config(decoder);
  impl->lw = cmd_ln_float32_r(config, "-lw");
  impl->wip = cmd_ln_float32_r(config, "-wip");
  logmath_t* lmath = ps_get_logmath(decoder);
  impl->log_base = logmath_get_base(lmath);
  impl->log_shift = logmath_get_shift(lmath);
  // The generic model uses the decoder's own log tables: the set does its
  // sums with its first model's.
  impl->generic =
      ModelRef(ngram_model_read(config, generic_lm.c_str(), NGRAM_AUTO, logmath_retain(lmath)));
  if (impl->generic.m == nullptr) return fail("the language model " + generic_lm + " did not load");
  if (!impl->load_generic_words()) return fail("the dictionary " + dictionary + " did not load");
  for (const auto& s : phrases::coach_sentences()) impl->coach_counts.add(s);
  impl->find_decodable();
  // Coach words the dictionary lacks ("timesheet", "onboarding") are added
  // as a user's would be; this also builds the coach's part and the search.
  std::vector<std::string> missing;
  for (const auto& w : impl->coach_counts.vocabulary()) {
    if (!impl->decodable.contains(w)) missing.push_back(w);
  }
  if (!impl->add_words(missing) || impl->coach.m == nullptr) {
    return fail("the fitted language model could not be set up");
  }
  Impl* raw = impl.get();
  impl->worker = std::thread([raw] { raw->run_worker(); });
  return std::unique_ptr<FittedModel>(new FittedModel(std::move(impl)));
}

std::uint64_t FittedModel::titles_hash(std::vector<std::string> titles) {
  std::sort(titles.begin(), titles.end());
  titles.erase(std::unique(titles.begin(), titles.end()), titles.end());
  std::uint64_t h = 1469598103934665603ull;  // FNV-1a
  for (const auto& t : titles) {
    for (char c : t) h = (h ^ static_cast<unsigned char>(c)) * 1099511628211ull;
    h = (h ^ 0xFFu) * 1099511628211ull;
  }
  return h;
}

void FittedModel::set_user_phrases(const std::string& user_id, std::vector<std::string> titles) {
  if (user_id.empty()) return;
  std::uint64_t hash = titles_hash(titles);
  {
    std::lock_guard lock(impl_->jobs);
    auto it = impl_->requested.find(user_id);
    if (it != impl_->requested.end() && it->second == hash) return;
    impl_->requested[user_id] = hash;
    impl_->pending[user_id] = std::move(titles);
  }
  impl_->wake.notify_one();
}

std::unique_lock<std::mutex> FittedModel::use(const std::string& user_id) {
  if (!user_id.empty()) {
    std::unique_lock lock(impl_->jobs);
    impl_->done.wait_for(lock, kWaitForBuild, [&] {
      return !impl_->pending.contains(user_id) && impl_->building != user_id;
    });
  }
  std::unique_lock lock(impl_->models);
  ngram_model_t* want = impl_->coach.m;
  if (!user_id.empty()) {
    auto it = impl_->users.find(user_id);
    if (it != impl_->users.end()) {
      it->second.last_used = ++impl_->clock;
      if (it->second.model.m != nullptr) want = it->second.model.m;
    }
  }
  if (want != impl_->installed && impl_->set != nullptr) {
    std::lock_guard decoder(impl_->ps_mutex);
    impl_->swap_domain(want);
  }
  return lock;
}

std::optional<std::uint64_t> FittedModel::built_for(const std::string& user_id) {
  std::lock_guard lock(impl_->models);
  auto it = impl_->users.find(user_id);
  if (it == impl_->users.end()) return std::nullopt;
  return it->second.hash;
}

}  // namespace perlune::speech::lm
