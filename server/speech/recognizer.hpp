#pragma once
// Speech to text. The default engine runs PocketSphinx with Debian's US
// English model on this machine; a remote engine can be chosen by setting
// (remote_engines.hpp).
#include <cstdint>
#include <memory>
#include <mutex>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "common/result.hpp"
#include "server/speech/audio.hpp"
#include "server/speech/language_model.hpp"

namespace perlune::speech {

enum class YesNo { yes, no, unclear };

// One utterance heard while it is still being said: mono 16 kHz PCM goes in
// as it arrives, the words come out at the end. A stream belongs to the
// thread that started it: feed it, finish it and let it go there.
class RecognitionStream {
 public:
  virtual ~RecognitionStream() = default;
  // The next part of the utterance.
  virtual Result<void> feed(std::span<const std::int16_t> pcm) = 0;
  // The end of the utterance; the words heard out (possibly empty).
  virtual Result<std::string> finish() = 0;
};

class Recognizer {
 public:
  virtual ~Recognizer() = default;
  // Mono PCM at 16 kHz in; the words heard out (possibly empty).
  virtual Result<std::string> transcribe(const Pcm& pcm) = 0;
  // A short answer to a yes-or-no question.
  virtual Result<YesNo> yes_or_no(const Pcm& pcm) = 0;
  // The user's own task and goal titles, so that the recogniser expects
  // them. Returns at once; a changed list is fitted in the background.
  // Engines without a model of their own ignore it.
  virtual void set_user_phrases(const std::string& /*user_id*/,
                                const std::vector<std::string>& /*titles*/) {}
  // transcribe() for one user, expecting the titles last given for them.
  virtual Result<std::string> transcribe_for(const std::string& /*user_id*/, const Pcm& pcm) {
    return transcribe(pcm);
  }
  // transcribe_for() in pieces. This one keeps the pieces and transcribes
  // them at the end; an engine that can listen while the audio arrives does,
  // so that only the last piece is left to hear when the user stops.
  virtual std::unique_ptr<RecognitionStream> start_stream(const std::string& user_id);
};

struct SphinxModel {
  std::string hmm = "/usr/share/pocketsphinx/model/en-us/en-us";
  std::string lm = "/usr/share/pocketsphinx/model/en-us/en-us.lm.bin";
  std::string dict = "/usr/share/pocketsphinx/model/en-us/cmudict-en-us.dict";
};

// How the decoder is set up. The defaults are the best measured on
// bench/speech-accuracy.
struct SphinxSettings {
  // The generic model interpolated with the coach's phrases and the user's
  // titles; false: the generic model alone.
  bool fitted = true;
  lm::FittedModel::Weights weights;
  float lw = 7.5f;  // the second and third passes keep their ratio to it (6.5 : 8.5 : 9.5)
  float wip = 0.65f;
  double beam = 1e-48;
  double wbeam = 7e-29;
  double pbeam = 1e-48;
  bool remove_noise = true;
  bool remove_silence = true;
  double vad_threshold = 2.0;
  // Any other decoder option by name, for measuring ({"-maxhmmpf", "10000"}).
  std::vector<std::pair<std::string, std::string>> extra;
};

class SphinxRecognizer final : public Recognizer {
 public:
  // Loads both decoders (full vocabulary and yes/no); an error when the
  // model files are missing.
  static Result<std::unique_ptr<SphinxRecognizer>> create(const SphinxModel& model = {},
                                                          const SphinxSettings& settings = {});
  ~SphinxRecognizer() override;

  Result<std::string> transcribe(const Pcm& pcm) override;
  Result<YesNo> yes_or_no(const Pcm& pcm) override;
  void set_user_phrases(const std::string& user_id,
                        const std::vector<std::string>& titles) override;
  Result<std::string> transcribe_for(const std::string& user_id, const Pcm& pcm) override;
  // Decodes each piece as it comes. The stream holds the full decoder (on
  // the user's model) from its start to its end, so start it on a thread
  // that may wait for another utterance to be heard first.
  std::unique_ptr<RecognitionStream> start_stream(const std::string& user_id) override;

  // The hash (lm::FittedModel::titles_hash) of the titles the user's model
  // was last built from; none before the first build.
  std::optional<std::uint64_t> user_model_built_for(const std::string& user_id);

 private:
  struct Decoder;
  class Stream;
  SphinxRecognizer() = default;
  Result<std::string> run(Decoder& d, const Pcm& pcm);
  // Holds the full decoder on this user's language model (nobody's for "")
  // while the lock lives; take it around run(*full_, ...).
  std::unique_lock<std::mutex> hold_model_of(const std::string& user_id);

  std::unique_ptr<Decoder> full_;
  std::unique_ptr<Decoder> answers_;
  std::unique_ptr<lm::FittedModel> fitted_;  // declared last: it is stopped before the decoders go
};

// The entries of the dictionary file `dict` (every pronunciation) for the
// words of the yes-or-no grammar: all the answer decoder needs. Empty when
// the file cannot be read or lacks one of the words.
std::string answer_dictionary(const std::string& dict);

// What a transcript says to a yes-or-no question.
YesNo classify_answer(const std::string& words);

}  // namespace perlune::speech
