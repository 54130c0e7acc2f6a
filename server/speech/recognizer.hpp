#pragma once
// Speech to text. The default engine runs PocketSphinx with Debian's US
// English model on this machine; a hosted engine can be chosen by setting.
#include <memory>
#include <mutex>
#include <string>

#include "common/result.hpp"
#include "server/speech/audio.hpp"

namespace perlune::speech {

enum class YesNo { yes, no, unclear };

class Recognizer {
 public:
  virtual ~Recognizer() = default;
  // Mono PCM at 16 kHz in; the words heard out (possibly empty).
  virtual Result<std::string> transcribe(const Pcm& pcm) = 0;
  // A short answer to a yes-or-no question.
  virtual Result<YesNo> yes_or_no(const Pcm& pcm) = 0;
};

struct SphinxModel {
  std::string hmm = "/usr/share/pocketsphinx/model/en-us/en-us";
  std::string lm = "/usr/share/pocketsphinx/model/en-us/en-us.lm.bin";
  std::string dict = "/usr/share/pocketsphinx/model/en-us/cmudict-en-us.dict";
};

class SphinxRecognizer final : public Recognizer {
 public:
  // Loads both decoders (full vocabulary and yes/no); an error when the
  // model files are missing.
  static Result<std::unique_ptr<SphinxRecognizer>> create(const SphinxModel& model = {});
  ~SphinxRecognizer() override;

  Result<std::string> transcribe(const Pcm& pcm) override;
  Result<YesNo> yes_or_no(const Pcm& pcm) override;

 private:
  struct Decoder;
  SphinxRecognizer() = default;
  Result<std::string> run(Decoder& d, const Pcm& pcm);

  std::unique_ptr<Decoder> full_;
  std::unique_ptr<Decoder> answers_;
};

// The place for a hosted recogniser; none is set up for this server.
class HostedRecognizer final : public Recognizer {
 public:
  Result<std::string> transcribe(const Pcm& pcm) override;
  Result<YesNo> yes_or_no(const Pcm& pcm) override;
};

// What a transcript says to a yes-or-no question.
YesNo classify_answer(const std::string& words);

}  // namespace perlune::speech
