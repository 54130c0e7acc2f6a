#pragma once
// Small n-gram language models made in the server: counts from example
// sentences, Witten-Bell or absolute-discount smoothing, written as an ARPA
// back-off model that SphinxBase reads. Also the vocabulary side of a model:
// turning a title into the words a recogniser can say, and a pronunciation
// for a word that the dictionary lacks.
//
// No packaged tool does this at run time: Debian's sphinxbase-utils only
// converts and evaluates models (sphinx_lm_convert, sphinx_lm_eval), and the
// CMU-Cambridge toolkit, SRILM and KenLM's estimator are not in Debian; and
// the users' part has to be rebuilt inside the running server anyway.
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include "common/result.hpp"

struct ps_decoder_s;

namespace perlune::speech::lm {

using Sentence = std::vector<std::string>;

enum class Smoothing {
  witten_bell,        // interpolated Witten-Bell
  absolute_discount,  // interpolated absolute discounting, D = n1 / (n1 + 2 n2)
};

// N-gram counts of sentences, each padded with <s> and </s>.
class NgramCounts {
 public:
  explicit NgramCounts(int order = 3);

  void add(const Sentence& words, std::uint32_t times = 1);
  int order() const { return order_; }
  std::size_t sentences() const { return sentences_; }

  // The ARPA text of the smoothed model. Words in `known_only` that the
  // sentences never use are listed as unigrams of zero probability (-99):
  // the decoder knows them, the model never proposes them.
  std::string arpa(Smoothing smoothing = Smoothing::witten_bell,
                   const std::vector<std::string>& known_only = {}) const;

  // Every word seen, without <s> and </s>.
  std::vector<std::string> vocabulary() const;

 private:
  int id(const std::string& word);

  int order_;
  std::size_t sentences_ = 0;
  std::vector<std::string> words_;
  std::unordered_map<std::string, int> ids_;
  // counts_[k] holds the (k+1)-grams, keyed by their word ids packed 21 bits each.
  std::vector<std::unordered_map<std::uint64_t, std::uint32_t>> counts_;
};

// A title as the words a recogniser hears: lower case, digits spelled out
// ("Q3 plan v2" -> "q three plan v two"), punctuation dropped, apostrophes
// kept inside words ("don't").
Sentence spoken_words(const std::string& text);

// "twenty one", "one hundred and five"; 0..9999.
std::string number_words(int n);
// "first", "twenty third"; 1..99.
std::string ordinal_words(int n);

// A pronunciation (CMU phones, "Z AO R B L AE K S") for a word the dictionary
// lacks: two or three dictionary words joined ("snowpeak" = snow + peak) when
// `lookup` knows them, else English spelling rules. `lookup` answers a
// dictionary word's phones.
using PronunciationLookup = std::function<std::optional<std::string>(const std::string&)>;
std::string guess_pronunciation(const std::string& word, const PronunciationLookup& lookup);
// The same guess, and from spelling rules also a second one with the
// unstressed vowels reduced ("vantablue": V AE N T AE B L UW, V AE N T AH B L UW).
std::vector<std::string> pronunciations(const std::string& word, const PronunciationLookup& lookup);

// The lines of a pronouncing dictionary file ("word PH ONES", "word(2) ...")
// whose word `keep` accepts, each ending in a newline; empty when the file
// cannot be read. The file is read once from start to end and not kept.
std::string dictionary_entries(const std::string& dictionary,
                               const std::function<bool(std::string_view word)>& keep);

// `text` in a new file made from `path_template` (ending in "XXXXXX"), for
// SphinxBase, which reads files; its path, or empty when it could not be written.
std::string temporary_file(std::string path_template, const std::string& text);

// The language model of a PocketSphinx decoder fitted to the coach: the
// generic English model interpolated (SphinxBase's ngram_model_set) with a
// domain model, in one search named "fitted". The domain model is the
// coach's phrases, and for a user who gave their titles, the coach's phrases
// and the titles in request shapes; it is built on a worker thread when the
// titles change and swapped into the set before that user's utterance. A
// title word the decoder cannot say yet gets a pronunciation and rebuilds
// the search.
class FittedModel {
 public:
  struct Weights {
    float generic = 0.5f;  // the generic model's share; the domain model has the rest
    float titles = 0.3f;   // the user's titles' share of the domain model's sentences
  };

  // Loads the generic model and builds the coach's on `decoder`, whose
  // every use is guarded by `decoder_mutex`. The decoder's dictionary becomes
  // the words of the generic model found in `dictionary`; the rest of that
  // file is read again only for words a user's titles bring.
  static Result<std::unique_ptr<FittedModel>> create(ps_decoder_s* decoder,
                                                     std::mutex& decoder_mutex,
                                                     const std::string& generic_lm,
                                                     const std::string& dictionary,
                                                     Weights weights);
  ~FittedModel();
  FittedModel(const FittedModel&) = delete;
  FittedModel& operator=(const FittedModel&) = delete;

  // Returns at once; a changed list is built in the background.
  void set_user_phrases(const std::string& user_id, std::vector<std::string> titles);

  // Waits (a few seconds at most) for a build of this user's part still in
  // flight, then puts their part (none for "") in the decoder's model. The
  // decoder keeps it while the returned lock is held: hold it around the
  // whole utterance.
  std::unique_lock<std::mutex> use(const std::string& user_id);

  // The hash of the titles the user's installed part was built from.
  std::optional<std::uint64_t> built_for(const std::string& user_id);
  static std::uint64_t titles_hash(std::vector<std::string> titles);

 private:
  struct Impl;
  explicit FittedModel(std::unique_ptr<Impl> impl);
  std::unique_ptr<Impl> impl_;
};

}  // namespace perlune::speech::lm
