#pragma once
// Text to speech, delivered as mono 16-bit PCM at 24 kHz in pieces, one or
// more per sentence, so playback can start before the whole reply is spoken.
#include <memory>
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
};

// Festival with the CMU US SLT HTS voice. Festival's interpreter is not
// thread-safe and its collector scans the stack of the thread that started
// it, so every call runs on one process-wide thread, in order.
class FestivalSynthesizer final : public Synthesizer {
 public:
  static Result<std::unique_ptr<FestivalSynthesizer>> create(
      const std::string& voice = "cmu_us_slt_arctic_hts");
  ~FestivalSynthesizer() override;

  Result<void> speak(std::string_view text, const PcmSink& sink) override;

 private:
  struct Worker;
  explicit FestivalSynthesizer(std::string voice);
  std::string voice_;
};

// Text Festival can read aloud safely: sentences of printable ASCII, with
// typographic punctuation turned into its plain form and quotes removed.
std::vector<std::string> speakable_sentences(std::string_view text);

}  // namespace perlune::speech
