#pragma once
// Text to speech, delivered as mono 16-bit PCM at 24 kHz in pieces, one or
// more per sentence, so playback can start before the whole reply is spoken.
#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/result.hpp"
#include "server/speech/audio.hpp"

namespace perlune::speech {

constexpr int kOutputRate = 24000;

class Synthesizer {
 public:
  virtual ~Synthesizer() = default;
  // Speaks plain text (no markdown) at kOutputRate.
  virtual Result<void> speak(std::string_view text, const PcmSink& sink) = 0;

  // The whole utterance at once.
  Result<Pcm> speak_all(std::string_view text);

  // Speech will be wanted soon (someone has started talking, a nudge was
  // raised): a synthesiser that starts on demand begins now, so the reply
  // does not wait for it.
  virtual void prepare() {}
};

struct FestivalOptions {
  std::string voice = "cmu_us_slt_arctic_hts";
  // The helper process ends after this long without anything to say, and
  // starts again when speech is next wanted.
  std::chrono::milliseconds idle_exit = std::chrono::minutes(5);
  // The helper; empty for perlune-synthesizer beside this executable.
  std::string program;
};

// Festival, run in a helper process (perlune-synthesizer) while speech is
// wanted: its voice and heap are some 40 MB that an idle server does not
// hold. Sentences are spoken one at a time, in order, on one thread.
class FestivalSynthesizer final : public Synthesizer {
 public:
  // Checks that the helper runs and has the voice, then lets it end.
  static Result<std::unique_ptr<FestivalSynthesizer>> create(FestivalOptions options = {});
  ~FestivalSynthesizer() override;

  Result<void> speak(std::string_view text, const PcmSink& sink) override;
  void prepare() override;

  // The helper's process while one runs.
  std::optional<int> helper_pid() const;

 private:
  struct Worker;
  explicit FestivalSynthesizer(std::unique_ptr<Worker> worker);
  std::unique_ptr<Worker> worker_;
};

// Text Festival can read aloud safely: sentences of printable ASCII, with
// typographic punctuation turned into its plain form and quotes removed.
std::vector<std::string> speakable_sentences(std::string_view text);

}  // namespace perlune::speech
