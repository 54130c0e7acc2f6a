#pragma once
// Hearing an utterance while it is still being said. The recorder's pieces
// (any format decode_audio reads, cut anywhere) are decoded and recognised
// on a thread of their own as they arrive, so that when the user stops only
// the last piece is left to hear.
#include <cstddef>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <thread>

#include "common/result.hpp"
#include "server/speech/audio.hpp"
#include "server/speech/recognizer.hpp"

namespace perlune::speech {

struct Heard {
  std::string words;
  double seconds = 0;  // of audio heard
};

class LiveTranscription {
 public:
  LiveTranscription(std::shared_ptr<Recognizer> recognizer, std::string user_id,
                    double max_seconds = 120.0);
  // Abandons what is still running.
  ~LiveTranscription();
  LiveTranscription(const LiveTranscription&) = delete;
  LiveTranscription& operator=(const LiveTranscription&) = delete;

  // The next piece of the recording.
  void push(std::string_view bytes);

  // No more pieces: waits for the words. An error when the pieces could not
  // be decoded as they came (decode the whole recording instead: an MP4
  // file with its index at the end is one) or the recogniser failed.
  Result<Heard> finish();

 private:
  void run();

  std::shared_ptr<Recognizer> recognizer_;
  std::string user_id_;
  double max_seconds_;
  ByteStream bytes_;
  std::optional<Result<Heard>> result_;  // set by the thread before it ends
  std::thread thread_;                   // last: started once the rest is ready
};

}  // namespace perlune::speech
