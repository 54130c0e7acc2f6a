#include "server/speech/recognizer.hpp"

#include <algorithm>
#include <array>
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <set>
#include <sstream>
#include <string_view>
#include <vector>

#include <pocketsphinx.h>
#include <sphinxbase/feat.h>

namespace perlune::speech {
namespace {

// The answer grammar: a few ways of saying yes or no, with a filler word
// for anything else so that noise does not become a yes.
constexpr const char* kAnswerGrammar =
    "#JSGF V1.0;\n"
    "grammar answer;\n"
    "public <answer> = <yes> | <no>;\n"
    "<yes> = yes [please] | yeah | yep | sure | okay | ok | go ahead | do it | yes do it;\n"
    "<no> = no [thanks] | nope | not now | no thank you | don't | leave it;\n";

}  // namespace

struct SphinxRecognizer::Decoder {
  ps_decoder_t* ps = nullptr;
  std::mutex mutex;  // a decoder handles one utterance at a time
  ~Decoder() {
    if (ps != nullptr) ps_free(ps);
  }
};

Result<std::unique_ptr<SphinxRecognizer>> SphinxRecognizer::create(const SphinxModel& model,
                                                                   const SphinxSettings& settings) {
  auto number = [](double v) {
    char buf[32];
    std::snprintf(buf, sizeof buf, "%g", v);
    return std::string(buf);
  };
  auto make = [&](bool grammar, const std::string& dict) -> std::unique_ptr<Decoder> {
    // Options as a command line, so that the extra ones of any type parse
    // the same way.
    std::vector<std::string> args = {"perlune-server",
                                     "-hmm",
                                     model.hmm,
                                     "-dict",
                                     dict,
                                     "-logfn",
                                     "/dev/null",
                                     "-remove_noise",
                                     settings.remove_noise ? "yes" : "no",
                                     "-remove_silence",
                                     settings.remove_silence ? "yes" : "no",
                                     "-vad_threshold",
                                     number(settings.vad_threshold)};
    if (!grammar) {
      // The first pass's weight leads; the second and third keep their
      // default ratios to it (6.5 : 8.5 : 9.5).
      for (const auto& [name, value] :
           std::vector<std::pair<std::string, double>>{{"-lw", settings.lw},
                                                       {"-fwdflatlw", settings.lw * 8.5 / 6.5},
                                                       {"-bestpathlw", settings.lw * 9.5 / 6.5},
                                                       {"-wip", settings.wip},
                                                       {"-beam", settings.beam},
                                                       {"-wbeam", settings.wbeam},
                                                       {"-pbeam", settings.pbeam}}) {
        args.push_back(name);
        args.push_back(number(value));
      }
      if (!settings.fitted) {
        args.push_back("-lm");
        args.push_back(model.lm);
      }
      for (const auto& [name, value] : settings.extra) {
        args.push_back(name);
        args.push_back(value);
      }
    }
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    cmd_ln_t* config =
        cmd_ln_parse_r(nullptr, ps_args(), static_cast<int>(argv.size()), argv.data(), TRUE);
    if (config == nullptr) return nullptr;
    auto d = std::make_unique<Decoder>();
    d->ps = ps_init(config);
    cmd_ln_free_r(config);
    if (d->ps == nullptr) return nullptr;
    if (grammar) {
      if (ps_set_jsgf_string(d->ps, "answer", kAnswerGrammar) < 0 ||
          ps_set_search(d->ps, "answer") < 0) {
        return nullptr;
      }
    }
    return d;
  };
  std::unique_ptr<SphinxRecognizer> r(new SphinxRecognizer());
  // The answer grammar's words alone: the whole dictionary would cost this
  // decoder some 16 MB. The whole one when they cannot be picked out of it.
  // The fitted search starts from them too and loads the words it can say.
  std::string small;
  if (std::string entries = answer_dictionary(model.dict); !entries.empty()) {
    small = lm::temporary_file(
        (std::filesystem::temp_directory_path() / "perlune-answers-XXXXXX").string(), entries);
  }
  const std::string& answer_words = small.empty() ? model.dict : small;
  r->full_ = make(false, settings.fitted ? answer_words : model.dict);
  r->answers_ = make(true, answer_words);
  if (!small.empty()) {
    std::error_code ec;
    std::filesystem::remove(small, ec);
  }
  if (!r->full_ || !r->answers_) {
    return fail("the speech recogniser could not load its model from " + model.hmm);
  }
  if (settings.fitted) {
    auto fitted = lm::FittedModel::create(r->full_->ps, r->full_->mutex, model.lm, model.dict,
                                          settings.weights);
    if (!fitted) return fail(fitted.error());
    r->fitted_ = std::move(*fitted);
  }
  return r;
}

SphinxRecognizer::~SphinxRecognizer() = default;

Result<std::string> SphinxRecognizer::run(Decoder& d, const Pcm& pcm) {
  if (pcm.rate != 16000) return fail("the recogniser needs 16 kHz audio");
  std::lock_guard lock(d.mutex);
  if (ps_start_utt(d.ps) < 0) return fail("the recogniser could not start");
  if (ps_process_raw(d.ps, pcm.samples.data(), pcm.samples.size(), FALSE, TRUE) < 0) {
    ps_end_utt(d.ps);
    return fail("the recogniser could not process the audio");
  }
  ps_end_utt(d.ps);
  std::int32_t score = 0;
  const char* hyp = ps_get_hyp(d.ps, &score);
  return std::string(hyp != nullptr ? hyp : "");
}

std::unique_lock<std::mutex> SphinxRecognizer::hold_model_of(const std::string& user_id) {
  return fitted_ ? fitted_->use(user_id) : std::unique_lock<std::mutex>();
}

void SphinxRecognizer::set_user_phrases(const std::string& user_id,
                                        const std::vector<std::string>& titles) {
  if (fitted_) fitted_->set_user_phrases(user_id, titles);
}

std::optional<std::uint64_t> SphinxRecognizer::user_model_built_for(const std::string& user_id) {
  return fitted_ ? fitted_->built_for(user_id) : std::nullopt;
}

Result<std::string> SphinxRecognizer::transcribe(const Pcm& pcm) { return transcribe_for("", pcm); }

namespace {

// The default stream: the pieces, transcribed whole at the end.
class WholeUtterance final : public RecognitionStream {
 public:
  WholeUtterance(Recognizer& recognizer, std::string user_id)
      : recognizer_(recognizer), user_id_(std::move(user_id)) {}

  Result<void> feed(std::span<const std::int16_t> pcm) override {
    pcm_.samples.insert(pcm_.samples.end(), pcm.begin(), pcm.end());
    return {};
  }
  Result<std::string> finish() override { return recognizer_.transcribe_for(user_id_, pcm_); }

 private:
  Recognizer& recognizer_;
  std::string user_id_;
  Pcm pcm_;
};

}  // namespace

std::unique_ptr<RecognitionStream> Recognizer::start_stream(const std::string& user_id) {
  return std::make_unique<WholeUtterance>(*this, user_id);
}

// One utterance decoded piece by piece on the full decoder, which it holds
// throughout.
class SphinxRecognizer::Stream final : public RecognitionStream {
 public:
  Stream(std::unique_lock<std::mutex> model, Decoder& d)
      : model_(std::move(model)), decoder_(d.mutex), ps_(d.ps) {}
  ~Stream() override { end(); }
  Stream(const Stream&) = delete;
  Stream& operator=(const Stream&) = delete;

  Result<void> feed(std::span<const std::int16_t> pcm) override {
    if (!start()) return fail("the recogniser could not start");
    if (ps_process_raw(ps_, pcm.data(), pcm.size(), FALSE, FALSE) < 0) {
      return fail("the recogniser could not process the audio");
    }
    return {};
  }

  Result<std::string> finish() override {
    if (!start()) return fail("the recogniser could not start");
    end();
    std::int32_t score = 0;
    const char* hyp = ps_get_hyp(ps_, &score);
    return std::string(hyp != nullptr ? hyp : "");
  }

 private:
  bool start() {
    if (state_ == State::open) return true;
    if (state_ == State::ended) return false;
    // Audio in pieces turns the decoder's mean normalisation from the whole
    // utterance's (batch) to a running one, and it stays so; whole
    // utterances get theirs back when this one ends.
    cmn_ = ps_get_feat(ps_)->cmn;
    if (ps_start_utt(ps_) < 0) {
      state_ = State::ended;
      return false;
    }
    state_ = State::open;
    return true;
  }

  void end() {
    if (state_ == State::open) {
      ps_end_utt(ps_);
      ps_get_feat(ps_)->cmn = cmn_;
    }
    state_ = State::ended;
  }

  enum class State { idle, open, ended };
  std::unique_lock<std::mutex> model_;  // taken first, let go last
  std::lock_guard<std::mutex> decoder_;
  ps_decoder_t* ps_;
  State state_ = State::idle;
  cmn_type_t cmn_ = CMN_NONE;
};

std::unique_ptr<RecognitionStream> SphinxRecognizer::start_stream(const std::string& user_id) {
  auto model = hold_model_of(user_id);
  return std::make_unique<Stream>(std::move(model), *full_);
}

Result<std::string> SphinxRecognizer::transcribe_for(const std::string& user_id, const Pcm& pcm) {
  auto model = hold_model_of(user_id);
  return run(*full_, pcm);
}

Result<YesNo> SphinxRecognizer::yes_or_no(const Pcm& pcm) {
  // The open vocabulary first: it can tell "no" from silence or other words.
  auto words = transcribe(pcm);
  if (!words) return fail(words.error());
  YesNo said = classify_answer(*words);
  if (said != YesNo::unclear) return said;
  if (words->empty()) return YesNo::unclear;
  // Something was said that the open model did not read as an answer: the
  // small grammar decides between the two.
  auto answer = run(*answers_, pcm);
  if (!answer) return fail(answer.error());
  return classify_answer(*answer);
}

std::string answer_dictionary(const std::string& dict) {
  // The words of the rules: everything after the header but rule names
  // (<yes>) and the keyword "public".
  std::set<std::string, std::less<>> words;
  std::string word;
  bool in_name = false;
  const std::string_view grammar = kAnswerGrammar;
  for (char c : grammar.substr(grammar.find("public") + 6)) {
    if (c == '<') in_name = true;
    if (!in_name && (std::isalpha(static_cast<unsigned char>(c)) || c == '\'')) {
      word.push_back(c);
      continue;
    }
    if (c == '>') in_name = false;
    if (!word.empty()) words.insert(word);
    word.clear();
  }
  std::set<std::string, std::less<>> found;
  std::string entries = lm::dictionary_entries(dict, [&](std::string_view w) {
    if (!words.contains(w)) return false;
    found.emplace(w);
    return true;
  });
  if (found != words) return {};
  return entries;
}

YesNo classify_answer(const std::string& words) {
  static const std::array<std::string_view, 7> yes = {"yes",  "yeah", "yep",  "sure",
                                                      "okay", "ok",   "ahead"};
  static const std::array<std::string_view, 6> no = {"no", "nope", "not", "don't", "leave", "dont"};
  // Transcripts from other engines come written: "Yes, please."
  std::string plain;
  for (char c : words) {
    auto u = static_cast<unsigned char>(c);
    plain.push_back(std::isalnum(u) || c == '\'' || c == '(' || c == ')'
                        ? static_cast<char>(std::tolower(u))
                        : ' ');
  }
  std::istringstream in(plain);
  std::string w;
  int yes_count = 0, no_count = 0;
  YesNo first_seen = YesNo::unclear;
  while (in >> w) {
    if (auto paren = w.find('('); paren != std::string::npos) w.resize(paren);  // "yes(2)"
    bool is_yes = std::find(yes.begin(), yes.end(), w) != yes.end();
    bool is_no = std::find(no.begin(), no.end(), w) != no.end();
    if (is_yes) ++yes_count;
    if (is_no) ++no_count;
    if (first_seen == YesNo::unclear && (is_yes || is_no))
      first_seen = is_yes ? YesNo::yes : YesNo::no;
  }
  if (yes_count == 0 && no_count == 0) return YesNo::unclear;
  // "no, do it" and "yes, not now" are unclear unless one side clearly leads.
  if (yes_count > 0 && no_count > 0) return first_seen;
  return yes_count > 0 ? YesNo::yes : YesNo::no;
}

}  // namespace perlune::speech
