#include "server/ws/voice_socket.hpp"

#include <cctype>
#include <chrono>
#include <future>
#include <optional>
#include <span>
#include <thread>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/dispatch.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/redirect_error.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/beast/core/buffers_to_string.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/http/write.hpp>
#include <boost/beast/ssl.hpp>
#include <boost/beast/websocket.hpp>
#include <boost/beast/websocket/ssl.hpp>
#include <nlohmann/json.hpp>

#include "common/logging.hpp"
#include "server/coach/coach.hpp"
#include "server/http/cors.hpp"
#include "server/http/router.hpp"
#include "server/http/upgrade.hpp"
#include "server/services/coach_runtime.hpp"
#include "server/speech/live_transcription.hpp"
#include "server/speech/synthesizer.hpp"
#include "server/store/store.hpp"
#include "server/ws/session_slots.hpp"

namespace perlune::server::ws {
namespace {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace websocket = beast::websocket;
using Json = nlohmann::json;

constexpr std::size_t kMaxUtteranceBytes = 8 * 1024 * 1024;
constexpr double kMaxUtteranceSeconds = 120.0;
constexpr std::size_t kMaxFrameBytes = 2 * 1024 * 1024;
// The opening and the closing handshakes each get this long; a peer that
// never answers a close is dropped after it.
constexpr auto kHandshakeTimeout = std::chrono::seconds(5);

std::string percent_decode(std::string_view s) {
  std::string out;
  for (std::size_t i = 0; i < s.size(); ++i) {
    if (s[i] == '%' && i + 2 < s.size() && std::isxdigit(static_cast<unsigned char>(s[i + 1])) &&
        std::isxdigit(static_cast<unsigned char>(s[i + 2]))) {
      out.push_back(static_cast<char>(std::stoi(std::string(s.substr(i + 1, 2)), nullptr, 16)));
      i += 2;
    } else {
      out.push_back(s[i] == '+' ? ' ' : s[i]);
    }
  }
  return out;
}

std::string token_of(std::string_view target) {
  auto q = target.find('?');
  if (q == std::string_view::npos) return "";
  std::string_view query = target.substr(q + 1);
  while (!query.empty()) {
    auto amp = query.find('&');
    std::string_view pair = query.substr(0, amp);
    if (pair.starts_with("token=")) return percent_decode(pair.substr(6));
    if (amp == std::string_view::npos) break;
    query = query.substr(amp + 1);
  }
  return "";
}

// Reply text in a few pieces, sentence by sentence, as "delta" messages.
std::vector<std::string> reply_pieces(const std::string& text) {
  std::vector<std::string> out;
  std::size_t start = 0;
  for (std::size_t i = 0; i < text.size(); ++i) {
    char c = text[i];
    bool end = (c == '.' || c == '!' || c == '?' || c == '\n') &&
               (i + 1 == text.size() || text[i + 1] == ' ' || text[i + 1] == '\n');
    if (end) {
      out.push_back(text.substr(start, i + 1 - start));
      start = i + 1;
    }
  }
  if (start < text.size()) out.push_back(text.substr(start));
  return out;
}

template <class Stream>
class Session : public std::enable_shared_from_this<Session<Stream>> {
 public:
  Session(websocket::stream<Stream> ws, services::Services& s,
          std::shared_ptr<services::CoachRuntime> runtime, std::string user_id, std::string token,
          std::shared_ptr<SessionSlots> slots, SessionSlots::Slot slot)
      : ws_(std::move(ws)),
        idle_timer_(ws_.get_executor()),
        s_(s),
        runtime_(std::move(runtime)),
        user_id_(std::move(user_id)),
        token_(std::move(token)),
        slots_(std::move(slots)),
        slot_(std::move(slot)) {}

  // Lets the session give its slot up to a newcomer while it waits, idle,
  // for its user to speak. Call once the session is owned by a shared_ptr.
  void offer_slot() {
    std::weak_ptr<Session> weak = this->shared_from_this();
    auto executor = ws_.get_executor();
    auto idle = idle_;
    // Runs under the slots' lock: no waiting, and the session (whose slot
    // gives back under that lock) is only reached later, on its executor.
    slot_.on_give_up([weak, executor, idle] {
      if (!idle->load()) return false;
      asio::post(executor, [weak] {
        if (auto session = weak.lock()) {
          session->ask_to_close(websocket::close_code::try_again_later, "busy");
        }
      });
      return true;
    });
  }

  void run(http::BeastRequest request) {
    ws_.read_message_max(kMaxFrameBytes);
    beast::error_code ec = on_socket([&](auto done) {
      beast::get_lowest_layer(ws_).expires_after(kHandshakeTimeout);
      ws_.async_accept(request, std::move(done));
    });
    if (ec) return;
    try {
      runtime_->nudges.remember(user_id_);
      loop();
    } catch (const std::exception& e) {
      // Whatever failed, the user is told before the socket goes.
      const bool full = dynamic_cast<const store::StorageFull*>(&e) != nullptr;
      logging::get("perlune::server::voice")->error("voice session failed: {}", e.what());
      if (send_error(full ? store::kStorageFullMessage
                          : "Something went wrong on the server — try again in a moment.")) {
        close(websocket::close_code::internal_error, "server error");
      }
    }
    on_socket([&](auto done) {
      beast::get_lowest_layer(ws_).expires_never();
      beast::error_code ignored;
      beast::get_lowest_layer(ws_).socket().shutdown(asio::socket_base::shutdown_both, ignored);
      done(ignored);
    });
  }

 private:
  void loop() {
    // The pieces are heard as they arrive (live) and kept whole as well, for
    // a recording that cannot be decoded piece by piece.
    std::string utterance;
    std::unique_ptr<speech::LiveTranscription> live;
    bool too_big = false;
    beast::flat_buffer buffer;
    // A conversation is open: its replies will be spoken.
    runtime_->speech.prepare_voice();
    while (true) {
      buffer.clear();
      idle_->store(utterance.empty() && !too_big);
      beast::error_code ec = on_socket([&](auto done) {
        if (close_asked_) {
          // Asked to close while this thread was busy: close now.
          beast::get_lowest_layer(ws_).expires_after(kHandshakeTimeout);
          return ws_.async_close(*close_asked_, [done](beast::error_code) mutable {
            done(beast::error_code(websocket::error::closed));
          });
        }
        // A socket that sends nothing for the idle time is closed.
        beast::get_lowest_layer(ws_).expires_never();
        reading_ = true;
        idle_timer_.expires_after(s_.config.voice_idle_timeout);
        idle_timer_.async_wait([weak = this->weak_from_this()](beast::error_code e) {
          auto session = weak.lock();
          if (!e && session) session->ask_to_close(websocket::close_code::normal, "idle");
        });
        ws_.async_read(buffer, [this, done](beast::error_code e, std::size_t) mutable {
          reading_ = false;
          idle_timer_.cancel();
          done(e);
        });
      });
      idle_->store(false);
      if (ec) return;  // closed, reset, idle, given up, or a frame over the limit
      if (ws_.got_binary()) {
        if (too_big) continue;
        if (utterance.size() + buffer.size() > kMaxUtteranceBytes) {
          too_big = true;
          utterance.clear();
          live.reset();
          continue;
        }
        std::string piece = beast::buffers_to_string(buffer.data());
        if (utterance.empty()) {
          if (!session_live()) return;
          live = start_listening();
        }
        if (live) live->push(piece);
        utterance += piece;
        continue;
      }
      auto message = Json::parse(beast::buffers_to_string(buffer.data()), nullptr, false);
      if (!message.is_object() || !message.contains("type") || !message["type"].is_string()) {
        continue;
      }
      const std::string type = message["type"];
      if (type == "cancel") {
        utterance.clear();
        live.reset();
        too_big = false;
      } else if (type == "end") {
        if (too_big) {
          send_error("That recording is too long for me — keep it under two minutes.");
        } else if (!answer(utterance, std::move(live))) {
          return;
        }
        utterance.clear();
        live.reset();
        too_big = false;
      }
    }
  }

  // On the socket's executor: closes the socket with `reason` now if it is
  // waiting for the client (a close may run beside a read), or else as soon
  // as the session thread next turns to the socket.
  void ask_to_close(websocket::close_code code, const char* reason) {
    if (close_asked_) return;
    close_asked_ = websocket::close_reason(code, reason);
    if (!reading_) return;
    beast::get_lowest_layer(ws_).expires_after(kHandshakeTimeout);
    ws_.async_close(*close_asked_, [keep = this->shared_from_this()](beast::error_code) {});
  }

  // Runs one asynchronous operation of the socket on the socket's own
  // executor and waits for it here, so that this thread never touches the
  // stream while its timers run. start(done) begins the operation.
  template <class Start>
  beast::error_code on_socket(Start start) {
    std::promise<beast::error_code> finished;
    auto result = finished.get_future();
    asio::dispatch(ws_.get_executor(), [&] {
      start([&finished](beast::error_code ec, auto&&...) { finished.set_value(ec); });
    });
    return result.get();
  }

  bool send(std::string bytes, bool binary) {
    beast::error_code ec = on_socket([&](auto done) {
      beast::get_lowest_layer(ws_).expires_after(kHandshakeTimeout * 6);
      ws_.binary(binary);
      ws_.async_write(asio::buffer(bytes), std::move(done));
    });
    return !ec;
  }

  bool send_text(const Json& j) { return send(j.dump(), false); }

  void close(websocket::close_code code, const char* reason) {
    on_socket([&](auto done) {
      beast::get_lowest_layer(ws_).expires_after(kHandshakeTimeout);
      ws_.async_close(websocket::close_reason(code, reason), std::move(done));
    });
  }

  bool send_error(const std::string& message) {
    return send_text({{"type", "error"}, {"message", message}});
  }

  // The socket's token is checked again for every utterance: signing out
  // everywhere, a new password, a deleted account or the token's expiry end
  // the conversation (on every instance, as the check reads the store).
  // False, with the socket closed as for a refused token, when it has ended.
  bool session_live() {
    if (s_.authenticate(token_)) return true;
    close(websocket::close_code::policy_error, "session ended");
    return false;
  }

  // The recogniser hearing a new utterance from its first piece on; none
  // while the speech engines are not available.
  std::unique_ptr<speech::LiveTranscription> start_listening() {
    auto engines = runtime_->speech.get();
    if (!engines) return nullptr;
    // The reply's voice starts while the user is still speaking.
    engines->synthesizer->prepare();
    // The user's titles, so that they are heard as said (rebuilt only when
    // they changed).
    std::vector<std::string> titles;
    for (const auto& t : s_.store.tasks(user_id_)) titles.push_back(t.title);
    for (const auto& g : s_.store.goals(user_id_)) titles.push_back(g.title);
    engines->recognizer->set_user_phrases(user_id_, titles);
    return std::make_unique<speech::LiveTranscription>(engines->recognizer, user_id_,
                                                       kMaxUtteranceSeconds);
  }

  // The words of the utterance: those heard live, or else those of the
  // whole recording decoded now. The error is the text to send.
  Result<speech::Heard> hear(const std::string& audio, speech::LiveTranscription* live) {
    if (live != nullptr) {
      auto heard = live->finish();
      if (heard) return heard;
      logging::get("perlune::server::voice")
          ->debug("heard whole instead of live: {}", heard.error());
    }
    auto pcm = speech::decode_audio(audio, 16000, kMaxUtteranceSeconds);
    if (!pcm) return fail(pcm.error());
    auto engines = runtime_->speech.get();
    if (!engines) return fail("Speech isn't available right now — type your message instead.");
    auto words = engines->recognizer->transcribe_for(user_id_, *pcm);
    if (!words) return fail("I couldn't listen to that — try again, or type your message.");
    return speech::Heard{std::move(*words), pcm->seconds()};
  }

  // One exchange; false when the socket is gone.
  bool answer(const std::string& audio, std::unique_ptr<speech::LiveTranscription> live) {
    using Clock = std::chrono::steady_clock;
    auto started = Clock::now();
    if (!session_live()) return false;
    if (audio.empty()) return send_error("I didn't get any audio — try again.");
    auto heard_words = hear(audio, live.get());
    live.reset();
    if (!heard_words) return send_error(heard_words.error());
    const std::string& words = heard_words->words;
    auto heard = Clock::now();
    auto engines = runtime_->speech.get();
    if (!engines)
      return send_error("Speech isn't available right now — type your message instead.");
    if (!send_text({{"type", "transcript"}, {"text", words}})) return false;
    if (words.empty()) {
      return send_error(
          "I couldn't make out any words — try again a little closer to the "
          "microphone.");
    }
    auto turn = runtime_->conversation.chat(user_id_, words);
    if (!turn) return send_error("I can't answer right now — " + turn.error());
    auto replied = Clock::now();
    const std::string& reply = turn->reply.content;
    for (const auto& piece : reply_pieces(reply)) {
      if (!send_text({{"type", "delta"}, {"text", piece}})) return false;
    }
    const Json engine = turn->reply.engine ? Json(*turn->reply.engine) : Json(nullptr);
    if (!send_text({{"type", "response"}, {"text", reply}, {"engine", engine}})) return false;
    int seq = 0;
    bool alive = true;
    std::optional<Clock::time_point> first_audio;
    auto spoken = engines->synthesizer->speak(coach::plain_text(reply), [&](std::span<
                                                                            const std::int16_t>
                                                                                piece) {
      if (!first_audio) first_audio = Clock::now();
      alive = send_text({{"type", "audio_chunk"}, {"seq", seq++}, {"format", "pcm_s16le_24000"}});
      if (!alive) return false;
      alive = send(speech::little_endian_bytes(piece.data(), piece.size()), true);
      return alive;
    });
    if (!alive) return false;
    if (!spoken) {
      logging::get("perlune::server::voice")->warn("reply speech failed: {}", spoken.error());
    }
    auto ms = [&](Clock::time_point t) {
      return std::chrono::duration_cast<std::chrono::milliseconds>(t - started).count();
    };
    send_text({{"type", "timing"},
               {"audio_seconds", heard_words->seconds},
               {"transcribed_ms", ms(heard)},
               {"replied_ms", ms(replied)},
               {"first_audio_ms", first_audio ? Json(ms(*first_audio)) : Json(nullptr)},
               {"total_ms", ms(Clock::now())}});
    return send_text({{"type", "done"}});
  }

  websocket::stream<Stream> ws_;
  // These three belong to the socket's executor.
  asio::steady_timer idle_timer_;
  bool reading_ = false;
  std::optional<websocket::close_reason> close_asked_;
  // Waiting for an utterance to begin; read by the slots when a newcomer
  // needs room.
  std::shared_ptr<std::atomic<bool>> idle_ = std::make_shared<std::atomic<bool>>(false);
  services::Services& s_;
  std::shared_ptr<services::CoachRuntime> runtime_;
  std::string user_id_;
  std::string token_;
  std::shared_ptr<SessionSlots> slots_;  // outlives slot_, which gives back to it
  SessionSlots::Slot slot_;
};

// A socket that may not have a session is accepted and closed with the
// reason on the network thread, each handshake bounded, so that a peer which
// never answers costs no thread.
template <class Stream>
asio::awaitable<void> refuse(websocket::stream<Stream> ws, http::BeastRequest request,
                             websocket::close_reason reason) {
  beast::error_code ec;
  beast::get_lowest_layer(ws).expires_after(kHandshakeTimeout);
  co_await ws.async_accept(request, asio::redirect_error(asio::use_awaitable, ec));
  if (ec) co_return;
  beast::get_lowest_layer(ws).expires_after(kHandshakeTimeout);
  co_await ws.async_close(reason, asio::redirect_error(asio::use_awaitable, ec));
}

// A page of an origin the server does not serve (CORS) may not open the
// socket: it is refused before the upgrade, as a cross-origin call would be.
// Clients outside a browser send no Origin and are not concerned.
template <class Stream>
asio::awaitable<void> refuse_origin(Stream stream, unsigned version) {
  namespace bhttp = beast::http;
  bhttp::response<bhttp::string_body> answer{bhttp::status::forbidden, version};
  answer.set(bhttp::field::content_type, "application/json");
  answer.body() = Json{{"detail", "This origin may not open the voice socket."}}.dump();
  answer.keep_alive(false);
  answer.prepare_payload();
  beast::error_code ec;
  beast::get_lowest_layer(stream).expires_after(kHandshakeTimeout);
  co_await bhttp::async_write(stream, answer, asio::redirect_error(asio::use_awaitable, ec));
  beast::get_lowest_layer(stream).socket().shutdown(asio::socket_base::shutdown_send, ec);
}

// The origin, the token and the session caps are checked here, on the network thread;
// only a socket that may have a session gets a thread of its own (recognition
// and synthesis block for a second or two, and the network threads must stay
// free meanwhile).
template <class Stream>
void start(Stream stream, http::BeastRequest request, services::Services& s,
           std::shared_ptr<services::CoachRuntime> runtime, std::shared_ptr<SessionSlots> slots,
           const http::Cors& cors) {
  auto log = logging::get("perlune::server::voice");
  if (auto origin = request[beast::http::field::origin];
      !origin.empty() && !cors.allowed(std::string(origin))) {
    auto executor = stream.get_executor();
    return asio::co_spawn(executor, refuse_origin(std::move(stream), request.version()),
                          asio::detached);
  }
  websocket::stream<Stream> ws(std::move(stream));
  auto executor = ws.get_executor();
  auto refuse_with = [&](websocket::close_code code, const char* why) {
    asio::co_spawn(executor, refuse(std::move(ws), std::move(request), {code, why}),
                   asio::detached);
  };
  std::optional<http::Identity> user;
  std::string token = token_of(request.target());
  try {
    user = s.authenticate(token);
  } catch (const std::exception& e) {
    log->error("voice socket refused: {}", e.what());
    return refuse_with(websocket::close_code::internal_error, "server error");
  }
  if (!user) return refuse_with(websocket::close_code::policy_error, "token refused");
  if (!user->verified)
    return refuse_with(websocket::close_code::policy_error, "email not confirmed");
  auto taken = slots->take(user->user_id);
  if (auto* refusal = std::get_if<SessionSlots::Refusal>(&taken)) {
    return refuse_with(
        websocket::close_code::try_again_later,
        *refusal == SessionSlots::Refusal::user_full ? "too many voice sessions" : "busy");
  }
  auto session = std::make_shared<Session<Stream>>(
      std::move(ws), s, std::move(runtime), std::move(user->user_id), std::move(token),
      std::move(slots), std::move(std::get<SessionSlots::Slot>(taken)));
  session->offer_slot();
  std::thread([session, request = std::move(request)]() mutable {
    try {
      session->run(std::move(request));
    } catch (const std::exception& e) {
      logging::get("perlune::server::voice")->warn("voice socket ended: {}", e.what());
    }
  }).detach();
}

}  // namespace

void register_voice_socket(http::UpgradeRegistry& upgrades, services::Services& s,
                           std::shared_ptr<services::CoachRuntime> runtime, http::Cors cors) {
  auto slots = std::make_shared<SessionSlots>(s.config.voice_sessions, /*user_limit=*/4);
  auto origins = std::make_shared<const http::Cors>(std::move(cors));
  http::UpgradeHandler handler;
  handler.plain = [&s, runtime, slots, origins](http::PlainStream stream,
                                                http::BeastRequest request) {
    start(std::move(stream), std::move(request), s, runtime, slots, *origins);
  };
  handler.tls = [&s, runtime, slots, origins](http::TlsStream stream, http::BeastRequest request) {
    start(std::move(stream), std::move(request), s, runtime, slots, *origins);
  };
  upgrades.add("/voice/ws", std::move(handler));
}

}  // namespace perlune::server::ws
