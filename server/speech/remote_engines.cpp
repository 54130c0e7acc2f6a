/*
 * Sends speech work to a remote HTTP service and falls back to a local engine when that fails. A
 * recogniser uploads the utterance as a WAV file and takes the text out of the JSON answer; a
 * synthesizer posts text and feeds the answer's bytes through a body decoder, which gives the
 * caller's sink short pieces of audio while the download runs. Both go through one client that
 * builds the requests and turns a failed exchange into a message. A sink that says stop ends the
 * work as a success, so it must be told apart from a failure before any fallback.
 */
#include "server/speech/remote_engines.hpp"

#include <algorithm>
#include <functional>
#include <vector>

#include <nlohmann/json.hpp>

#include "common/logging.hpp"
#include "server/outbound/post.hpp"

namespace perlune::speech {
namespace {

using Json = nlohmann::json;

constexpr std::size_t kMaxTextAnswer = 1 << 20;
// At 24 kHz this is 4800 samples, and the smallest piece below is 480.
constexpr std::size_t kPiece = kOutputRate / 5;           // 200 ms, as the local voice
constexpr std::size_t kSmallestPiece = kOutputRate / 50;  // 20 ms; less waits for more
constexpr std::size_t kMaxSpeechSamples = std::size_t{kOutputRate} * 600;  // ten minutes
constexpr std::size_t kMaxWavHeader = 1 << 16;

std::shared_ptr<spdlog::logger> speech_log() { return logging::get("perlune::server::speech"); }

// Rounds to tenths of a second and leaves out a zero tenth: 400 ms gives "0.4 s", 1250 ms gives
// "1.3 s" and 15000 ms gives "15 s".
std::string seconds_text(std::chrono::milliseconds ms) {
  auto tenths = (ms.count() + 50) / 100;
  return std::to_string(tenths / 10) + (tenths % 10 != 0 ? "." + std::to_string(tenths % 10) : "") +
         " s";
}

// Little-endian. The casts to unsigned char keep a byte of 0x80 or more from being sign-extended
// into the high bits. There is no bounds check, so the caller makes sure that at + 1 lies within
// b.
std::uint16_t u16_at(std::string_view b, std::size_t at) {
  return static_cast<std::uint16_t>(static_cast<unsigned char>(b[at]) |
                                    static_cast<unsigned char>(b[at + 1]) << 8);
}
std::uint32_t u32_at(std::string_view b, std::size_t at) {
  return static_cast<std::uint32_t>(u16_at(b, at)) | static_cast<std::uint32_t>(u16_at(b, at + 2))
                                                         << 16;
}

// The body of a speech answer, turned into pieces of 24 kHz mono for the
// sink while it streams in: raw PCM as it comes, or a WAV file, whose
// samples stream too when they are 24 kHz mono and are converted at the end
// otherwise.
class SpeechBody {
 public:
  // Keeps a reference to the sink, which must outlive this object.
  explicit SpeechBody(const PcmSink& sink) : sink_(sink) {}

  // False once the sink says stop or the body turns out not to be audio.
  bool add(std::string_view bytes, const std::string& content_type) {
    // A stop or an error is final: later bytes are refused.
    if (stopped_ || !error_.empty()) return false;
    pending_bytes_.append(bytes);
    if (mode_ == Mode::unknown) {
      // An error in a success answer, from services that do so.
      if (content_type.starts_with("application/json") || content_type.starts_with("text/")) {
        return bad("the answer is not audio");
      }
      // Four bytes are needed to tell "RIFF" from samples. The first bytes decide the mode, not
      // the format that was asked for.
      if (pending_bytes_.size() < 4) return true;
      mode_ = pending_bytes_.starts_with("RIFF") ? Mode::wav_header : Mode::pcm;
    }
    // A false header read means either that more bytes are needed, with no error set, so the
    // download goes on, or that the header is bad, which ends it.
    if (mode_ == Mode::wav_header && !read_wav_header()) return error_.empty();
    return take_samples();
  }

  // The end of the body: what is left goes out. An error when the answer
  // held no audio or was not readable.
  Result<void> end() {
    if (!error_.empty()) return fail(error_);
    // Fewer than four bytes arrived, or a WAV header that never reached its samples.
    if (mode_ == Mode::unknown || mode_ == Mode::wav_header)
      return fail("the answer held no audio");
    if (stopped_) return {};
    // Conversion needs the whole recording, so the sink has had nothing until now; the result then
    // goes out in pieces like streamed audio.
    if (converted_) {
      auto out = resample(Pcm{wav_rate_, std::move(collected_)}, kOutputRate);
      if (!out) return fail(out.error());
      pending_ = std::move(out->samples);
    }
    flush(true);
    // Catches a WAV file whose data chunk is empty.
    if (given_ == 0) return fail("the answer held no audio");
    return {};
  }

  bool stopped() const { return stopped_; }

 private:
  enum class Mode { unknown, pcm, wav_header, wav_data };

  // Returns false so that callers can record the error and refuse the body in one statement.
  bool bad(std::string why) {
    error_ = std::move(why);
    return false;
  }

  // Reads chunks up to "data"; true once the samples begin. Only 16-bit
  // PCM is taken.
  bool read_wav_header() {
    // Nothing is erased until "data" is found, so each call walks the chunks again from offset 12,
    // just after "RIFF", the file size and "WAVE".
    std::string_view b = pending_bytes_;
    std::size_t at = 12;
    if (b.size() >= 12 && b.substr(8, 4) != "WAVE") return bad("the answer is not a WAV file");
    while (b.size() >= at + 8) {
      std::string_view id = b.substr(at, 4);
      std::uint32_t size = u32_at(b, at + 4);
      if (id == "data") {
        // The channel count is still 0 when no "fmt " chunk came before the samples.
        if (wav_channels_ == 0) return bad("the WAV answer has no format");
        // Leaves the first sample at offset 0, where take_samples() expects it. The views b and id
        // are invalid from here on.
        pending_bytes_.erase(0, at + 8);
        mode_ = Mode::wav_data;
        converted_ = wav_rate_ != kOutputRate || wav_channels_ != 1;
        return true;
      }
      // The chunk has not fully arrived; wait for more bytes before reading or skipping it.
      if (b.size() < at + 8 + size) break;
      if (id == "fmt ") {
        if (size < 16) return bad("the WAV answer has no format");
        std::uint16_t tag = u16_at(b, at + 8);
        wav_channels_ = u16_at(b, at + 10);
        wav_rate_ = static_cast<int>(u32_at(b, at + 12));
        std::uint16_t bits = u16_at(b, at + 22);
        // At least one channel is required because take_samples() divides by the frame size.
        if ((tag != 1 && tag != 0xFFFE) || bits != 16 || wav_channels_ < 1 || wav_channels_ > 8 ||
            wav_rate_ < 8000 || wav_rate_ > 192000) {
          return bad("the WAV answer is not 16-bit PCM");
        }
      }
      // Chunks are padded to an even length, so a chunk of 17 bytes takes 8 + 17 + 1 = 26.
      at += 8 + size + (size & 1);
    }
    // Bounds what is buffered while looking for the samples.
    if (b.size() > kMaxWavHeader) return bad("the WAV answer has no samples");
    return false;
  }

  // Whole samples (whole frames, for WAV) from the bytes so far.
  bool take_samples() {
    // Two bytes per channel: 4 for stereo WAV, 2 for raw PCM, which is taken as mono.
    std::size_t frame_bytes = 2 * (mode_ == Mode::wav_data ? wav_channels_ : 1);
    std::size_t frames = pending_bytes_.size() / frame_bytes;
    std::vector<std::int16_t>& into = converted_ ? collected_ : pending_;
    for (std::size_t f = 0; f < frames; ++f) {
      // Channels are averaged into one.
      int sum = 0;
      for (std::size_t c = 0; c < frame_bytes / 2; ++c) {
        sum += static_cast<std::int16_t>(u16_at(pending_bytes_, f * frame_bytes + 2 * c));
      }
      // Integer division drops the fraction: channels of 100 and -51 give 49 / 2 = 24.
      into.push_back(static_cast<std::int16_t>(sum / static_cast<int>(frame_bytes / 2)));
    }
    // An incomplete frame stays for the next call: 1001 bytes of PCM give 500 samples and keep one
    // byte.
    pending_bytes_.erase(0, frames * frame_bytes);
    if (collected_.size() > kMaxSpeechSamples || given_ + pending_.size() > kMaxSpeechSamples) {
      return bad("the answer is longer than ten minutes");
    }
    return converted_ || flush(false);
  }

  // Pieces of at most 200 ms; a short tail waits for more unless `all`.
  bool flush(bool all) {
    std::size_t at = 0;
    // With 5000 samples pending, 4800 go out and the other 200 wait, being fewer than 480; with
    // `all` they go out as well.
    while (!stopped_ && pending_.size() - at >= (all ? 1 : kSmallestPiece)) {
      std::size_t n = std::min(kPiece, pending_.size() - at);
      given_ += n;
      if (!sink_(std::span<const std::int16_t>(pending_.data() + at, n))) stopped_ = true;
      at += n;
    }
    pending_.erase(pending_.begin(), pending_.begin() + static_cast<std::ptrdiff_t>(at));
    return !stopped_;
  }

  const PcmSink& sink_;
  Mode mode_ = Mode::unknown;
  // Undecoded bytes: the header while it is being read, later at most a partial frame between
  // calls.
  std::string pending_bytes_;
  std::vector<std::int16_t> pending_;    // 24 kHz mono, not yet given
  std::vector<std::int16_t> collected_;  // a WAV answer to convert at the end
  int wav_channels_ = 0;
  int wav_rate_ = 0;
  bool converted_ = false;
  bool stopped_ = false;
  // Samples handed to the sink; counts towards the length limit and shows whether there was any
  // audio.
  std::size_t given_ = 0;
  std::string error_;
};

}  // namespace

// The protocol's two requests.
class RemoteClient {
 public:
  explicit RemoteClient(RemoteSettings settings)
      : settings_(std::move(settings)),
        root_(server::outbound::versioned_root(settings_.base_url)) {}

  // Collects the whole answer before parsing it. A transcript of nothing but white space is a
  // success with an empty string, not a failure.
  Result<std::string> transcribe(const Pcm& pcm) {
    std::string text;
    auto request = base("/audio/transcriptions");
    request.form = {{"file", wav_file(pcm), "speech.wav", "audio/wav"},
                    {"model", settings_.stt_model, "", ""},
                    {"response_format", "json", "", ""}};
    auto answer = post(request, [&](std::string_view bytes, const std::string&) {
      // Checked before appending, so text never grows past the limit; refusing the bytes makes
      // post() return true.
      if (text.size() + bytes.size() > kMaxTextAnswer) return false;
      text.append(bytes);
      return true;
    });
    if (!answer) return fail(answer.error());
    if (*answer) return fail("the answer is larger than 1 MiB");
    // With exceptions turned off, malformed JSON yields a discarded value, which is_object()
    // rejects below.
    Json doc = Json::parse(text, nullptr, false);
    if (!doc.is_object() || !doc.contains("text") || !doc["text"].is_string()) {
      return fail("the answer has no text");
    }
    std::string words = doc["text"];
    auto first = words.find_first_not_of(" \t\r\n");
    if (first == std::string::npos) return std::string();
    return words.substr(first, words.find_last_not_of(" \t\r\n") - first + 1);
  }

  // Speaks one request's text into `sink`; `stopped` when the sink said so.
  Result<void> speak(const std::string& text, const PcmSink& sink, bool& stopped) {
    auto request = base("/audio/speech");
    // The replace handler substitutes invalid UTF-8 in the text, where the default would throw.
    request.json = Json{{"model", settings_.tts_model},
                        {"input", text},
                        {"voice", settings_.voice},
                        {"response_format", settings_.tts_format}}
                       .dump(-1, ' ', false, Json::error_handler_t::replace);
    SpeechBody body(sink);
    auto answer = post(request, [&](std::string_view bytes, const std::string& content_type) {
      return body.add(bytes, content_type);
    });
    // post() returns true both when the sink stops and when the body is rejected. Reading the
    // sink's stop first separates the two; for a rejected body, end() then returns the stored
    // error.
    stopped = body.stopped();
    if (stopped) return {};
    if (!answer) return fail(answer.error());
    return body.end();
  }

 private:
  server::outbound::Request base(const std::string& path) const {
    server::outbound::Request r;
    r.url = root_ + path;
    r.api_key = settings_.api_key;
    r.timeout = settings_.timeout;
    return r;
  }

  // True when on_body stopped the answer.
  Result<bool> post(const server::outbound::Request& request,
                    const server::outbound::OnBody& on_body) {
    using Kind = server::outbound::Failure::Kind;
    auto sent = poster_.post(request, on_body);
    if (!sent) return fail(sent.error());
    // Tested before the failure, so that ending the answer on purpose is not reported as one.
    if (sent->stopped) return true;
    const std::string where = " (" + request.url + ")";
    if (const auto& f = sent->failure) {
      switch (f->kind) {
        case Kind::kTimeout:
          return fail("no answer within " + seconds_text(settings_.timeout) + where);
        case Kind::kTransport:
          return fail(f->transport_error + where);
        // The status and URL are reported but not the answer's body, which may echo the API key.
        case Kind::kStatus:
          return fail("answered HTTP " + std::to_string(f->status) + where);
      }
    }
    return false;
  }

  // root_ is initialised from settings_, so settings_ must stay declared before it.
  RemoteSettings settings_;
  std::string root_;
  server::outbound::Poster poster_;
};

// ---- Recogniser ----------------------------------------------------------------

RemoteRecognizer::RemoteRecognizer(const RemoteSettings& settings,
                                   std::shared_ptr<Recognizer> local)
    : client_(std::make_unique<RemoteClient>(settings)), local_(std::move(local)) {}

// Defined here because destroying client_ needs the complete RemoteClient, which the header merely
// declares.
RemoteRecognizer::~RemoteRecognizer() = default;

Result<std::string> RemoteRecognizer::transcribe(const Pcm& pcm) { return transcribe_for("", pcm); }

// The user id matters to the local recogniser alone; the remote request does not carry it.
Result<std::string> RemoteRecognizer::transcribe_for(const std::string& user_id, const Pcm& pcm) {
  auto words = client_->transcribe(pcm);
  if (words) return words;
  if (!local_) return fail("the remote speech recogniser failed: " + words.error());
  speech_log()->warn("remote speech to text failed: {}; the local recogniser listens instead",
                     words.error());
  return local_->transcribe_for(user_id, pcm);
}

// On failure the local engine gets the audio itself and decides by its own yes_or_no(), not by
// classifying a transcript.
Result<YesNo> RemoteRecognizer::yes_or_no(const Pcm& pcm) {
  auto words = client_->transcribe(pcm);
  if (words) return classify_answer(*words);
  if (!local_) return fail("the remote speech recogniser failed: " + words.error());
  speech_log()->warn("remote speech to text failed: {}; the local recogniser listens instead",
                     words.error());
  return local_->yes_or_no(pcm);
}

void RemoteRecognizer::set_user_phrases(const std::string& user_id,
                                        const std::vector<std::string>& titles) {
  if (local_) local_->set_user_phrases(user_id, titles);
}

// ---- Voice -----------------------------------------------------------------------

RemoteSynthesizer::RemoteSynthesizer(const RemoteSettings& settings,
                                     std::shared_ptr<Synthesizer> local)
    : client_(std::make_unique<RemoteClient>(settings)), local_(std::move(local)) {}

RemoteSynthesizer::~RemoteSynthesizer() = default;

Result<void> RemoteSynthesizer::speak(std::string_view text, const PcmSink& sink) {
  auto sentences = speakable_sentences(text);
  if (sentences.empty()) return fail("There is nothing to say.");
  std::vector<std::string> requests = {sentences.front()};
  // Three sentences "A." "B." "C." become the requests "A." and "B. C."; a single sentence makes
  // one request.
  for (std::size_t i = 1; i < sentences.size(); ++i) {
    if (requests.size() == 1) requests.emplace_back();
    if (!requests.back().empty()) requests.back() += ' ';
    requests.back() += sentences[i];
  }
  // Requests run one after another, so their audio reaches the sink in text order.
  for (std::size_t i = 0; i < requests.size(); ++i) {
    bool stopped = false;
    auto spoken = client_->speak(requests[i], sink, stopped);
    if (stopped) return {};
    if (spoken) continue;
    if (!local_) return fail("the remote voice failed: " + spoken.error());
    speech_log()->warn("remote text to speech failed: {}; the local voice speaks instead",
                       spoken.error());
    std::string rest;
    // Requests already spoken are left out. The failed one and those after it go to the local
    // voice, one per line.
    for (std::size_t j = i; j < requests.size(); ++j) rest += requests[j] + "\n";
    return local_->speak(rest, sink);
  }
  return {};
}

}  // namespace perlune::speech
