#pragma once
// One running perlune-synthesizer: started with a voice, asked for one
// sentence at a time, ended on request. Used from one thread.
#include <sys/types.h>

#include <chrono>
#include <optional>
#include <string>

#include "common/result.hpp"
#include "server/speech/audio.hpp"

namespace perlune::speech {

// perlune-synthesizer beside the running executable.
std::string default_synthesizer_program();

class SynthesizerProcess {
 public:
  explicit SynthesizerProcess(std::string program);
  ~SynthesizerProcess();
  SynthesizerProcess(const SynthesizerProcess&) = delete;
  SynthesizerProcess& operator=(const SynthesizerProcess&) = delete;

  // Starts the helper with `voice` unless it runs with it already, and waits
  // until the voice is loaded.
  Result<void> start(const std::string& voice);
  // One sentence in the running voice. A helper that has died is started
  // again once, so one lost process costs no sentence.
  Result<Pcm> speak(const std::string& sentence);
  // Ends the helper; it finishes nothing more.
  void stop();

  std::optional<pid_t> pid() const;

 private:
  void kill_now();
  // Closes the channel and drops a helper that has ended.
  void forget();
  std::string program_;
  std::string voice_;
  pid_t pid_ = -1;
  int fd_ = -1;
};

}  // namespace perlune::speech
