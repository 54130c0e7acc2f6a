/*
 * Turns a recording that arrives in pieces into words on a background thread, with a byte stream
 * between the caller and that thread. push() fills the stream; finish() closes it, joins the
 * thread and only then takes the result, which therefore needs no lock. finish() works once, and a
 * second call gets an error.
 */
#include "server/speech/live_transcription.hpp"

namespace perlune::speech {

LiveTranscription::LiveTranscription(std::shared_ptr<Recognizer> recognizer, std::string user_id,
                                     double max_seconds)
    : recognizer_(std::move(recognizer)),
      user_id_(std::move(user_id)),
      max_seconds_(max_seconds),
      thread_([this] { run(); }) {}

LiveTranscription::~LiveTranscription() {
  if (!thread_.joinable()) return;
  // Lets a decoder still waiting for bytes stop, so that the join can return.
  bytes_.abandon();
  thread_.join();
}

void LiveTranscription::push(std::string_view bytes) { bytes_.push(bytes); }

Result<Heard> LiveTranscription::finish() {
  if (!thread_.joinable()) return fail("the utterance was already heard");
  bytes_.close();
  thread_.join();
  return std::move(*result_);
}

void LiveTranscription::run() {
  // Started, fed, finished and let go on this thread: a recogniser's stream
  // may hold locks that belong to the thread that took them.
  auto stream = recognizer_->start_stream(user_id_);
  Result<void> fed;
  auto decoded = decode_stream(
      bytes_,
      [&](std::span<const std::int16_t> pcm) {
        fed = stream->feed(pcm);
        return fed.ok();
      },
      16000, max_seconds_);
  if (!decoded) {
    result_ = fail(decoded.error());
  } else if (!fed) {
    result_ = fail(fed.error());
  } else if (auto words = stream->finish(); !words) {
    result_ = fail(words.error());
  } else {
    // The decoder returns a count of samples: 48000 of them make 3.0 seconds.
    result_ = Heard{std::move(*words), static_cast<double>(*decoded) / 16000.0};
  }
}

}  // namespace perlune::speech
