#pragma once
// Speech engines behind the OpenAI-compatible audio protocol, which hosted
// services and local servers alike speak:
//   POST {base}/v1/audio/transcriptions  multipart: file (WAV), model,
//        response_format=json; answers {"text": ...}
//   POST {base}/v1/audio/speech          JSON: model, input, voice,
//        response_format ("pcm": 24 kHz 16-bit mono little-endian, or "wav")
// A request that fails or runs out of time is answered by the local engine
// instead, with one line in the "perlune::server::speech" log. The API key
// goes into the Authorization header only: never into a log line or an error.
#include <chrono>
#include <memory>
#include <string>

#include "common/result.hpp"
#include "server/speech/recognizer.hpp"
#include "server/speech/synthesizer.hpp"

namespace perlune::speech {

struct RemoteSettings {
  // "https://api.example.com" or "http://127.0.0.1:8080"; a trailing "/v1"
  // is accepted too.
  std::string base_url;
  std::string stt_model = "whisper-1";
  std::string tts_model = "tts-1";
  std::string voice = "alloy";
  std::string tts_format = "pcm";  // or "wav"
  std::string api_key;             // empty: no Authorization header
  // How long an engine may take to connect, to start answering, and to go
  // on answering (the longest pause within an answer that streams).
  std::chrono::milliseconds timeout{std::chrono::seconds(15)};
};

class RemoteClient;

class RemoteRecognizer final : public Recognizer {
 public:
  // `local` answers when the remote engine cannot; none: the request fails.
  RemoteRecognizer(const RemoteSettings& settings, std::shared_ptr<Recognizer> local);
  ~RemoteRecognizer() override;

  Result<std::string> transcribe(const Pcm& pcm) override;
  Result<std::string> transcribe_for(const std::string& user_id, const Pcm& pcm) override;
  // classify_answer() on the remote transcript.
  Result<YesNo> yes_or_no(const Pcm& pcm) override;
  // Passed on, so that the local engine is ready to stand in.
  void set_user_phrases(const std::string& user_id,
                        const std::vector<std::string>& titles) override;

 private:
  std::unique_ptr<RemoteClient> client_;
  std::shared_ptr<Recognizer> local_;
};

class RemoteSynthesizer final : public Synthesizer {
 public:
  RemoteSynthesizer(const RemoteSettings& settings, std::shared_ptr<Synthesizer> local);
  ~RemoteSynthesizer() override;

  // The first sentence in a request of its own, so that its audio starts as
  // early as it can, then the rest in one; the audio goes to `sink` as it
  // streams in. When a request fails, the local voice speaks from the start
  // of that request's text.
  Result<void> speak(std::string_view text, const PcmSink& sink) override;

 private:
  std::unique_ptr<RemoteClient> client_;
  std::shared_ptr<Synthesizer> local_;
};

}  // namespace perlune::speech
