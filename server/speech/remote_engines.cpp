#include "server/speech/remote_engines.hpp"

#include <curl/curl.h>

#include <algorithm>
#include <functional>
#include <mutex>
#include <vector>

#include <nlohmann/json.hpp>

#include "common/logging.hpp"

namespace perlune::speech {
namespace {

using Json = nlohmann::json;
using Clock = std::chrono::steady_clock;

constexpr std::size_t kMaxTextAnswer = 1 << 20;
constexpr std::size_t kPiece = kOutputRate / 5;           // 200 ms, as the local voice
constexpr std::size_t kSmallestPiece = kOutputRate / 50;  // 20 ms; less waits for more
constexpr std::size_t kMaxSpeechSamples = std::size_t{kOutputRate} * 600;  // ten minutes
constexpr std::size_t kMaxWavHeader = 1 << 16;

std::shared_ptr<spdlog::logger> speech_log() { return logging::get("perlune::server::speech"); }

void init_curl_once() {
  static std::once_flag once;
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

std::string seconds_text(std::chrono::milliseconds ms) {
  auto tenths = (ms.count() + 50) / 100;
  return std::to_string(tenths / 10) + (tenths % 10 != 0 ? "." + std::to_string(tenths % 10) : "") +
         " s";
}

struct UrlDeleter {
  void operator()(CURLU* u) const { curl_url_cleanup(u); }
};
struct MimeDeleter {
  void operator()(curl_mime* m) const { curl_mime_free(m); }
};
struct ListDeleter {
  void operator()(curl_slist* l) const { curl_slist_free_all(l); }
};

// A part of the URL, or empty when it has none.
std::string url_part(CURLU* url, CURLUPart part) {
  char* text = nullptr;
  if (curl_url_get(url, part, &text, 0) != CURLUE_OK || text == nullptr) return "";
  std::string out(text);
  curl_free(text);
  return out;
}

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
  explicit SpeechBody(const PcmSink& sink) : sink_(sink) {}

  // False once the sink says stop or the body turns out not to be audio.
  bool add(std::string_view bytes, const std::string& content_type) {
    if (stopped_ || !error_.empty()) return false;
    pending_bytes_.append(bytes);
    if (mode_ == Mode::unknown) {
      // An error in a success answer, from services that do so.
      if (content_type.starts_with("application/json") || content_type.starts_with("text/")) {
        return bad("the answer is not audio");
      }
      if (pending_bytes_.size() < 4) return true;
      mode_ = pending_bytes_.starts_with("RIFF") ? Mode::wav_header : Mode::pcm;
    }
    if (mode_ == Mode::wav_header && !read_wav_header()) return error_.empty();
    return take_samples();
  }

  // The end of the body: what is left goes out. An error when the answer
  // held no audio or was not readable.
  Result<void> end() {
    if (!error_.empty()) return fail(error_);
    if (mode_ == Mode::unknown || mode_ == Mode::wav_header)
      return fail("the answer held no audio");
    if (stopped_) return {};
    if (converted_) {
      auto out = resample(Pcm{wav_rate_, std::move(collected_)}, kOutputRate);
      if (!out) return fail(out.error());
      pending_ = std::move(out->samples);
    }
    flush(true);
    if (given_ == 0) return fail("the answer held no audio");
    return {};
  }

  bool stopped() const { return stopped_; }

 private:
  enum class Mode { unknown, pcm, wav_header, wav_data };

  bool bad(std::string why) {
    error_ = std::move(why);
    return false;
  }

  // Reads chunks up to "data"; true once the samples begin. Only 16-bit
  // PCM is taken.
  bool read_wav_header() {
    std::string_view b = pending_bytes_;
    std::size_t at = 12;
    if (b.size() >= 12 && b.substr(8, 4) != "WAVE") return bad("the answer is not a WAV file");
    while (b.size() >= at + 8) {
      std::string_view id = b.substr(at, 4);
      std::uint32_t size = u32_at(b, at + 4);
      if (id == "data") {
        if (wav_channels_ == 0) return bad("the WAV answer has no format");
        pending_bytes_.erase(0, at + 8);
        mode_ = Mode::wav_data;
        converted_ = wav_rate_ != kOutputRate || wav_channels_ != 1;
        return true;
      }
      if (b.size() < at + 8 + size) break;
      if (id == "fmt ") {
        if (size < 16) return bad("the WAV answer has no format");
        std::uint16_t tag = u16_at(b, at + 8);
        wav_channels_ = u16_at(b, at + 10);
        wav_rate_ = static_cast<int>(u32_at(b, at + 12));
        std::uint16_t bits = u16_at(b, at + 22);
        if ((tag != 1 && tag != 0xFFFE) || bits != 16 || wav_channels_ < 1 || wav_channels_ > 8 ||
            wav_rate_ < 8000 || wav_rate_ > 192000) {
          return bad("the WAV answer is not 16-bit PCM");
        }
      }
      at += 8 + size + (size & 1);
    }
    if (b.size() > kMaxWavHeader) return bad("the WAV answer has no samples");
    return false;
  }

  // Whole samples (whole frames, for WAV) from the bytes so far.
  bool take_samples() {
    std::size_t frame_bytes = 2 * (mode_ == Mode::wav_data ? wav_channels_ : 1);
    std::size_t frames = pending_bytes_.size() / frame_bytes;
    std::vector<std::int16_t>& into = converted_ ? collected_ : pending_;
    for (std::size_t f = 0; f < frames; ++f) {
      // Channels are averaged into one.
      int sum = 0;
      for (std::size_t c = 0; c < frame_bytes / 2; ++c) {
        sum += static_cast<std::int16_t>(u16_at(pending_bytes_, f * frame_bytes + 2 * c));
      }
      into.push_back(static_cast<std::int16_t>(sum / static_cast<int>(frame_bytes / 2)));
    }
    pending_bytes_.erase(0, frames * frame_bytes);
    if (collected_.size() > kMaxSpeechSamples || given_ + pending_.size() > kMaxSpeechSamples) {
      return bad("the answer is longer than ten minutes");
    }
    return converted_ || flush(false);
  }

  // Pieces of at most 200 ms; a short tail waits for more unless `all`.
  bool flush(bool all) {
    std::size_t at = 0;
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
  std::string pending_bytes_;
  std::vector<std::int16_t> pending_;    // 24 kHz mono, not yet given
  std::vector<std::int16_t> collected_;  // a WAV answer to convert at the end
  int wav_channels_ = 0;
  int wav_rate_ = 0;
  bool converted_ = false;
  bool stopped_ = false;
  std::size_t given_ = 0;
  std::string error_;
};

}  // namespace

Result<void> check_base_url(const std::string& base_url) {
  init_curl_once();
  std::unique_ptr<CURLU, UrlDeleter> url(curl_url());
  if (!url) return fail("cannot start libcurl");
  // The URL itself stays out of the messages: a misplaced key could be in it.
  if (curl_url_set(url.get(), CURLUPART_URL, base_url.c_str(), 0) != CURLUE_OK) {
    return fail("the base URL is not a valid http:// or https:// URL");
  }
  std::string scheme = url_part(url.get(), CURLUPART_SCHEME);
  if (scheme != "http" && scheme != "https") {
    return fail("the base URL must start with http:// or https://");
  }
  if (url_part(url.get(), CURLUPART_HOST).empty()) return fail("the base URL has no host");
  if (!url_part(url.get(), CURLUPART_USER).empty() ||
      !url_part(url.get(), CURLUPART_PASSWORD).empty()) {
    return fail("the base URL must not hold a user name or password (set the API key instead)");
  }
  if (!url_part(url.get(), CURLUPART_QUERY).empty() ||
      !url_part(url.get(), CURLUPART_FRAGMENT).empty()) {
    return fail("the base URL must not have a query or fragment");
  }
  return {};
}

// The protocol's two requests over libcurl. Handles are kept between
// requests so that their connections (and TLS sessions) are reused.
class RemoteClient {
 public:
  explicit RemoteClient(RemoteSettings settings) : settings_(std::move(settings)) {
    init_curl_once();
    root_ = settings_.base_url;
    while (root_.ends_with('/')) root_.pop_back();
    // Many services print their base URL with the version in it already.
    if (!root_.ends_with("/v1")) root_ += "/v1";
  }
  ~RemoteClient() {
    for (CURL* c : idle_) curl_easy_cleanup(c);
  }
  RemoteClient(const RemoteClient&) = delete;
  RemoteClient& operator=(const RemoteClient&) = delete;

  Result<std::string> transcribe(const Pcm& pcm) {
    const std::string wav = wav_file(pcm);
    std::string text;
    auto answer = post(
        "/audio/transcriptions",
        [&](CURL* c, curl_mime*& mime, curl_slist*&) {
          mime = curl_mime_init(c);
          curl_mimepart* part = curl_mime_addpart(mime);
          curl_mime_name(part, "file");
          curl_mime_filename(part, "speech.wav");
          curl_mime_type(part, "audio/wav");
          curl_mime_data(part, wav.data(), wav.size());
          part = curl_mime_addpart(mime);
          curl_mime_name(part, "model");
          curl_mime_data(part, settings_.stt_model.c_str(), CURL_ZERO_TERMINATED);
          part = curl_mime_addpart(mime);
          curl_mime_name(part, "response_format");
          curl_mime_data(part, "json", CURL_ZERO_TERMINATED);
          curl_easy_setopt(c, CURLOPT_MIMEPOST, mime);
        },
        [&](std::string_view bytes, const std::string&) {
          if (text.size() + bytes.size() > kMaxTextAnswer) return false;
          text.append(bytes);
          return true;
        });
    if (!answer) return fail(answer.error());
    if (answer->stopped) return fail("the answer is larger than 1 MiB");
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
    const std::string request = Json{
        {"model", settings_.tts_model},
        {"input", text},
        {"voice", settings_.voice},
        {"response_format",
         settings_.tts_format}}.dump(-1, ' ', false, Json::error_handler_t::replace);
    SpeechBody body(sink);
    auto answer = post(
        "/audio/speech",
        [&](CURL* c, curl_mime*&, curl_slist*& headers) {
          headers = curl_slist_append(headers, "Content-Type: application/json");
          curl_easy_setopt(c, CURLOPT_POSTFIELDS, request.data());
          curl_easy_setopt(c, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(request.size()));
        },
        [&](std::string_view bytes, const std::string& content_type) {
          return body.add(bytes, content_type);
        });
    stopped = body.stopped();
    if (stopped) return {};
    if (!answer) return fail(answer.error());
    return body.end();
  }

 private:
  struct Answer {
    bool stopped = false;  // on_body said stop
  };
  using SetBody = std::function<void(CURL*, curl_mime*&, curl_slist*&)>;
  using OnBody = std::function<bool(std::string_view, const std::string& content_type)>;

  // The state of one transfer, shared with libcurl's callbacks.
  struct Transfer {
    CURL* curl = nullptr;
    const OnBody* on_body = nullptr;
    std::chrono::milliseconds timeout{};
    bool headers_read = false;
    bool success = false;
    std::string content_type;
    bool stopped = false;
    bool stalled = false;
    Clock::time_point last_progress = Clock::now();
    curl_off_t down = 0, up = 0;
  };

  static std::size_t on_write(char* data, std::size_t size, std::size_t count, void* user) {
    auto* t = static_cast<Transfer*>(user);
    const std::size_t n = size * count;
    if (!t->headers_read) {
      t->headers_read = true;
      long status = 0;
      curl_easy_getinfo(t->curl, CURLINFO_RESPONSE_CODE, &status);
      t->success = status >= 200 && status <= 299;
      char* type = nullptr;
      curl_easy_getinfo(t->curl, CURLINFO_CONTENT_TYPE, &type);
      if (type != nullptr) t->content_type = type;
    }
    // The body of an error answer is dropped unread: some services echo
    // the request, key and all.
    if (!t->success) return n;
    if (!(*t->on_body)(std::string_view(data, n), t->content_type)) {
      t->stopped = true;
      return 0;  // libcurl ends the transfer with a write error
    }
    return n;
  }

  // Called at least once a second: ends a transfer that has not moved for
  // the timeout (not connected, no answer yet, or a pause in the answer).
  static int on_progress(void* user, curl_off_t, curl_off_t down, curl_off_t, curl_off_t up) {
    auto* t = static_cast<Transfer*>(user);
    auto now = Clock::now();
    if (down != t->down || up != t->up) {
      t->down = down;
      t->up = up;
      t->last_progress = now;
      return 0;
    }
    if (now - t->last_progress > t->timeout) {
      t->stalled = true;
      return 1;
    }
    return 0;
  }

  // A POST whose body `set_body` gives (CURLOPT_POSTFIELDS or CURLOPT_MIMEPOST).
  Result<Answer> post(const std::string& path, const SetBody& set_body, const OnBody& on_body) {
    CURL* c = take();
    if (c == nullptr) return fail("cannot start libcurl");
    const std::string url = root_ + path;
    curl_slist* list = nullptr;
    curl_mime* mime_raw = nullptr;
    set_body(c, mime_raw, list);
    std::unique_ptr<curl_mime, MimeDeleter> mime(mime_raw);
    list = curl_slist_append(list, "Expect:");  // no 100-continue round trip before the upload
    if (!settings_.api_key.empty()) {
      list = curl_slist_append(list, ("Authorization: Bearer " + settings_.api_key).c_str());
    }
    std::unique_ptr<curl_slist, ListDeleter> headers(list);

    Transfer t;
    t.curl = c;
    t.on_body = &on_body;
    t.timeout = settings_.timeout;
    curl_easy_setopt(c, CURLOPT_URL, url.c_str());
#if LIBCURL_VERSION_NUM >= 0x075500
    curl_easy_setopt(c, CURLOPT_PROTOCOLS_STR, "http,https");
#endif
    curl_easy_setopt(c, CURLOPT_HTTPHEADER, headers.get());
    curl_easy_setopt(c, CURLOPT_WRITEFUNCTION, on_write);
    curl_easy_setopt(c, CURLOPT_WRITEDATA, &t);
    curl_easy_setopt(c, CURLOPT_NOPROGRESS, 0L);
    curl_easy_setopt(c, CURLOPT_XFERINFOFUNCTION, on_progress);
    curl_easy_setopt(c, CURLOPT_XFERINFODATA, &t);
    curl_easy_setopt(c, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(settings_.timeout.count()));
    curl_easy_setopt(c, CURLOPT_NOSIGNAL, 1L);  // requests run on many threads
    curl_easy_setopt(c, CURLOPT_FOLLOWLOCATION, 0L);
    curl_easy_setopt(c, CURLOPT_TCP_NODELAY, 1L);

    const CURLcode rc = curl_easy_perform(c);
    long status = 0;
    curl_easy_getinfo(c, CURLINFO_RESPONSE_CODE, &status);
    give(c);
    const std::string where = " (" + url + ")";
    if (t.stopped) return Answer{true};
    if (t.stalled || rc == CURLE_OPERATION_TIMEDOUT) {
      return fail("no answer within " + seconds_text(settings_.timeout) + where);
    }
    if (rc != CURLE_OK) return fail(std::string(curl_easy_strerror(rc)) + where);
    if (status < 200 || status > 299) {
      return fail("answered HTTP " + std::to_string(status) + where);
    }
    return Answer{};
  }

  CURL* take() {
    {
      std::lock_guard lock(mutex_);
      if (!idle_.empty()) {
        CURL* c = idle_.back();
        idle_.pop_back();
        return c;
      }
    }
    return curl_easy_init();
  }

  void give(CURL* c) {
    curl_easy_reset(c);  // keeps the connection, drops every option
    std::lock_guard lock(mutex_);
    idle_.push_back(c);
  }

  RemoteSettings settings_;
  std::string root_;
  std::mutex mutex_;
  std::vector<CURL*> idle_;
};

// ---- Recogniser ----------------------------------------------------------------

RemoteRecognizer::RemoteRecognizer(const RemoteSettings& settings,
                                   std::shared_ptr<Recognizer> local)
    : client_(std::make_unique<RemoteClient>(settings)), local_(std::move(local)) {}

RemoteRecognizer::~RemoteRecognizer() = default;

Result<std::string> RemoteRecognizer::transcribe(const Pcm& pcm) { return transcribe_for("", pcm); }

Result<std::string> RemoteRecognizer::transcribe_for(const std::string& user_id, const Pcm& pcm) {
  auto words = client_->transcribe(pcm);
  if (words) return words;
  if (!local_) return fail("the remote speech recogniser failed: " + words.error());
  speech_log()->warn("remote speech to text failed: {}; the local recogniser listens instead",
                     words.error());
  return local_->transcribe_for(user_id, pcm);
}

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
  for (std::size_t i = 1; i < sentences.size(); ++i) {
    if (requests.size() == 1) requests.emplace_back();
    if (!requests.back().empty()) requests.back() += ' ';
    requests.back() += sentences[i];
  }
  for (std::size_t i = 0; i < requests.size(); ++i) {
    bool stopped = false;
    auto spoken = client_->speak(requests[i], sink, stopped);
    if (stopped) return {};
    if (spoken) continue;
    if (!local_) return fail("the remote voice failed: " + spoken.error());
    speech_log()->warn("remote text to speech failed: {}; the local voice speaks instead",
                       spoken.error());
    std::string rest;
    for (std::size_t j = i; j < requests.size(); ++j) rest += requests[j] + "\n";
    return local_->speak(rest, sink);
  }
  return {};
}

}  // namespace perlune::speech
