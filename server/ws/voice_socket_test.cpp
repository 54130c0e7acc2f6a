// The voice socket against the real server binary: speech in, a reply with
// speech out, and the plan changed before "done".
#include <gtest/gtest.h>
#include <poll.h>

#include <fstream>
#include <functional>

#include <boost/asio/connect.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/read.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/core/buffers_to_string.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/websocket.hpp>

#include "server/speech/audio.hpp"
#include "server/speech/test_audio.hpp"
#include "server/tests/postgres_cluster.hpp"
#include "server/tests/server_process.hpp"
#include "tests/support/scripted_http.hpp"

namespace perlune::server {
namespace {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace websocket = beast::websocket;
using testing::Json;
using testing::ServerProcess;

// Blocking websocket client on plain TCP. Each call runs to its end on the calling thread, so io_
// is never run. The destructor drops the connection without a close handshake, so a test that
// needs a session to stay open must keep its Client alive.
class Client {
 public:
  // The token travels in the query string. The handshake throws if the upgrade fails, so a refusal
  // can only be tested here when the server first accepts the upgrade and then sends a close
  // frame.
  Client(std::uint16_t port, const std::string& token) : ws_(io_) {
    asio::ip::tcp::resolver resolver(io_);
    asio::connect(ws_.next_layer(), resolver.resolve("127.0.0.1", std::to_string(port)));
    ws_.handshake("127.0.0.1", "/voice/ws?token=" + token);
  }

  void send_binary(const std::string& bytes) {
    // The message type stays set on the stream for later writes, so both senders set it before
    // each write.
    ws_.binary(true);
    ws_.write(asio::buffer(bytes));
  }
  void send_json(const Json& j) {
    ws_.text(true);
    ws_.write(asio::buffer(j.dump()));
  }

  struct Frame {
    bool binary = false;
    std::string data;
    // Parses without exceptions: text that is not JSON gives a discarded value instead of
    // throwing.
    Json json() const { return Json::parse(data, nullptr, false); }
  };
  // The next frame; an error code when the socket closed.
  Frame read(beast::error_code& ec) {
    // Beast reads one whole message into this fresh buffer, joining fragments, so a Frame is a
    // complete message and carries nothing over from the one before.
    beast::flat_buffer buffer;
    ws_.read(buffer, ec);
    return Frame{ws_.got_binary(), beast::buffers_to_string(buffer.data())};
  }
  // Filled from the server's close frame, which is only processed inside a read. Call it after
  // read() has reported an error.
  websocket::close_reason reason() const { return ws_.reason(); }

  // Whether the server sent something (or closed) within a generous wait:
  // a guard so that a socket the server forgets fails the test instead of
  // hanging it.
  bool answers() {
    // poll returns 1 when there are bytes or the peer has hung up, 0 after 15 seconds and -1 on
    // failure, so only the first counts as an answer.
    pollfd p{ws_.next_layer().native_handle(), POLLIN, 0};
    return ::poll(&p, 1, 15000) == 1;
  }

  // Frames up to and including "done" or "error".
  std::vector<Frame> exchange() {
    // A closed socket also ends the list, without a final "done" or "error", so callers check the
    // size or the contents. The reads have no time limit of their own.
    std::vector<Frame> frames;
    while (true) {
      beast::error_code ec;
      Frame f = read(ec);
      if (ec) break;
      frames.push_back(f);
      if (!f.binary) {
        // A text frame without a "type" reads as an empty string, is kept, and the loop goes on.
        auto type = f.json().value("type", "");
        if (type == "done" || type == "error") break;
      }
    }
    return frames;
  }

 private:
  asio::io_context io_;
  websocket::stream<asio::ip::tcp::socket> ws_;
};

// Turns the wav for the text into 16000 Hz samples and encodes those as webm, the container the
// tests send. If decoding fails the test is marked failed and the clip is empty, but the caller
// carries on.
std::string spoken_webm(const std::string& text) {
  auto pcm = speech::decode_audio(speech::testing::spoken_wav(text), 16000);
  EXPECT_TRUE(pcm);
  return pcm ? speech::testing::encode(*pcm, "webm") : "";
}

// A token that is refused, or one of an account whose address is not yet
// confirmed, gets no session.
TEST(VoiceSocket, ARefusedTokenClosesWith1008) {
  ServerProcess server;
  auto unconfirmed =
      testing::sign_up(server, "unconfirmed-voice@example.com", "correct horse battery", false);
  // The second token is a real one from a sign-up, so this covers both a string that is no token
  // and a token whose account may not use the socket yet.
  for (const std::string& token : {std::string("not-a-token"), unconfirmed.access_token}) {
    Client client(server.port(), token);
    ASSERT_TRUE(client.answers());
    beast::error_code ec;
    client.read(ec);
    // The close frame carries the answer; the socket's own ending may race
    // the server's (closed, or a reset after it).
    EXPECT_TRUE(ec);
    EXPECT_EQ(client.reason().code, 1008);
  }
}

// A socket opened before the session ended (signed out everywhere, a new
// password, the account deleted) hears nothing more: its next utterance is
// refused with 1008, as a refused token is, on whichever instance it is open.
TEST(VoiceSocket, ASessionEndedElsewhereEndsTheSocket) {
  using End = std::function<int(const ServerProcess&, const testing::TestUser&)>;
  // Each entry ends the session over HTTP and returns the status. The name only labels failures.
  const std::vector<std::pair<const char*, End>> ends = {
      {"signed out everywhere",
       [](const ServerProcess& s, const testing::TestUser& u) {
         return s.post("/auth/logout-all", Json::object(), u.access_token).status;
       }},
      {"password changed",
       [](const ServerProcess& s, const testing::TestUser& u) {
         return s
             .post("/auth/me/password",
                   {{"current_password", u.password}, {"new_password", "a brand new one"}},
                   u.access_token)
             .status;
       }},
      {"account deleted",
       [](const ServerProcess& s, const testing::TestUser& u) {
         return s.post("/account/delete", {{"password", u.password}}, u.access_token).status;
       }},
  };
  // Sends "end" on a socket that was accepted while its token was good. A live session would
  // answer an "end" without audio with an error message, so a frame read without an error code
  // means the session survived, and its text is printed.
  auto expect_ended = [](Client& client, const char* name) {
    client.send_json({{"type", "end"}});
    ASSERT_TRUE(client.answers()) << name;
    beast::error_code ec;
    auto frame = client.read(ec);
    EXPECT_TRUE(ec) << name << ": answered " << frame.data;
    EXPECT_EQ(client.reason().code, 1008) << name;
  };
  for (const auto& [name, end] : ends) {
    // A fresh server and account for each ending, so one ending cannot influence the next.
    ServerProcess server;
    auto user = testing::sign_up(server, "ended@example.com");
    Client client(server.port(), user.access_token);
    const int status = end(server, user);
    // The endpoints may use different success codes, so any 2xx passes. Checking it first keeps a
    // failed request from looking like a socket that was wrongly left open.
    ASSERT_TRUE(status >= 200 && status < 300) << name << ": " << status;
    expect_ended(client, name);
  }
  // Two instances on one database: signed out on the other one.
  testing::ServerOptions options;
  // Both processes get this one database and the same secret key, since the token issued by a is
  // used on b below.
  options.args = {"--database", testing::PostgresCluster::shared().new_database()};
  options.env = {{"PERLUNE_SECRET_KEY", std::string(48, 'k')}};
  ServerProcess a(options), b(options);
  auto user = testing::sign_up(a, "two-instances@example.com");
  Client client(a.port(), user.access_token);
  // The sign-out goes to b while the socket is open on a, so a has to learn of it from outside its
  // own process.
  ASSERT_EQ(b.post("/auth/logout-all", Json::object(), user.access_token).status, 204);
  expect_ended(client, "signed out on another instance");
}

// Each user may hold a few sessions; more are refused while others still get theirs.
TEST(VoiceSocket, OneUserCannotTakeEverySession) {
  ServerProcess server;
  auto ann = testing::sign_up(server, "ann@example.com");
  auto bob = testing::sign_up(server, "bob@example.com");
  // Holding the clients here keeps all four sessions open while the fifth tries. They sit behind
  // pointers because an io_context cannot be moved.
  std::vector<std::unique_ptr<Client>> anns;
  for (int i = 0; i < 4; ++i)
    anns.push_back(std::make_unique<Client>(server.port(), ann.access_token));
  Client fifth(server.port(), ann.access_token);
  ASSERT_TRUE(fifth.answers());
  beast::error_code ec;
  fifth.read(ec);
  EXPECT_TRUE(ec);
  // 1013 means "try again later", unlike the 1008 of a refused token: the token is good, there is
  // just no room now.
  EXPECT_EQ(fifth.reason().code, 1013);

  Client bobs(server.port(), bob.access_token);
  // The last of Ann's four and Bob's first must both still work. An "end" without audio is the
  // cheapest proof of a live session: exactly one error frame, at which exchange() stops.
  for (Client* c : {anns.back().get(), &bobs}) {
    c->send_json({{"type", "end"}});
    ASSERT_TRUE(c->answers());
    auto frames = c->exchange();
    ASSERT_EQ(frames.size(), 1u);
    EXPECT_EQ(frames[0].json()["message"], "I didn't get any audio — try again.");
  }
}

TEST(VoiceSocket, ASilentSocketIsDroppedAfterTheIdleTime) {
  testing::ServerOptions options;
  // One second of idle time, well inside the 15 seconds answers() waits. The client sends nothing
  // after the handshake, and any ending of the socket passes.
  options.env["PERLUNE_VOICE_IDLE_SECONDS"] = "1";
  ServerProcess server(options);
  auto user = testing::sign_up(server, "idle@example.com");
  Client client(server.port(), user.access_token);
  ASSERT_TRUE(client.answers());
  beast::error_code ec;
  client.read(ec);
  EXPECT_TRUE(ec);
}

// Reads the kernel's count from /proc. "Threads:" is eight characters, so the number is parsed
// from what follows, and stoi skips the tab: "Threads:\t12" gives 12. Returns -1 if the process or
// the line is not there.
int thread_count(pid_t pid) {
  std::ifstream status("/proc/" + std::to_string(pid) + "/status");
  std::string line;
  while (std::getline(status, line)) {
    if (line.starts_with("Threads:")) return std::stoi(line.substr(8));
  }
  return -1;
}

// Peers that are refused and then never answer the close cost no thread.
TEST(VoiceSocket, RefusedSocketsThatNeverAnswerHoldNoThreads) {
  ServerProcess server;
  testing::sign_up(server, "threads@example.com");
  // Taken after a complete sign-up, so threads that serving such a request brings up are already
  // in the baseline.
  const int before = thread_count(server.pid());
  ASSERT_GT(before, 0);
  asio::io_context io;
  std::vector<asio::ip::tcp::socket> peers;
  for (int i = 0; i < 20; ++i) {
    // Raw sockets with a hand-written upgrade request, because Beast would answer the close frame
    // by itself during a read.
    asio::ip::tcp::socket& peer = peers.emplace_back(io);
    peer.connect({asio::ip::make_address("127.0.0.1"), server.port()});
    asio::write(
        peer, asio::buffer(std::string("GET /voice/ws?token=refused HTTP/1.1\r\nHost: 127.0.0.1\r\n"
                                       "Upgrade: websocket\r\nConnection: Upgrade\r\n"
                                       "Sec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\n"
                                       "Sec-WebSocket-Version: 13\r\n\r\n")));
  }
  // Each gets its close frame (1008), which it never answers.
  for (auto& peer : peers) {
    std::string got;
    std::array<char, 512> chunk{};
    // Waits for the blank line that ends the HTTP head, plus the first four bytes of the close
    // frame. With the blank line at offset 150, that is 150 + 4 + 4 = 158 bytes. The npos test
    // comes first, so the sum is only made with a real offset.
    while (got.find("\r\n\r\n") == std::string::npos || got.size() < got.find("\r\n\r\n") + 8) {
      pollfd p{peer.native_handle(), POLLIN, 0};
      ASSERT_EQ(::poll(&p, 1, 15000), 1);
      beast::error_code ec;
      std::size_t n = peer.read_some(asio::buffer(chunk), ec);
      ASSERT_FALSE(ec) << ec.message();
      got.append(chunk.data(), n);
    }
    ASSERT_TRUE(got.starts_with("HTTP/1.1 101")) << got;
    auto frame = got.substr(got.find("\r\n\r\n") + 4);
    // 0x88 is the final-fragment bit with opcode 8, a close frame.
    EXPECT_EQ(static_cast<unsigned char>(frame[0]), 0x88);  // close
    // Server frames are not masked, so after two header bytes the code follows in network byte
    // order: 0x03 and 0xF0 give 3 * 256 + 240 = 1008.
    EXPECT_EQ((static_cast<unsigned char>(frame[2]) << 8) | static_cast<unsigned char>(frame[3]),
              1008);
  }
  // The peers are still connected here, so a thread waiting for any of their replies would show in
  // the count.
  EXPECT_LE(thread_count(server.pid()), before);
}

TEST(VoiceSocket, ASpokenRequestIsAnsweredInSpeechAndFiled) {
  testing::ServerOptions options;
  options.env["PERLUNE_TIME_ZONE"] = "UTC";
  ServerProcess server(options);
  auto user = testing::sign_up(server, "voice@example.com");
  Client client(server.port(), user.access_token);

  // Pieces sent and then cancelled are forgotten.
  client.send_binary("left over from an abandoned recording");
  // Were these bytes kept, they would stand in front of the webm data below and spoil the
  // recording.
  client.send_json({{"type", "cancel"}});

  // The recording in pieces, as a recorder streams it.
  std::string webm = spoken_webm("remind me to call the bank tomorrow");
  // More than 2000 bytes guarantees at least two pieces of up to 1500, so the server really has to
  // join them.
  ASSERT_GT(webm.size(), 2000u);
  for (std::size_t at = 0; at < webm.size(); at += 1500) client.send_binary(webm.substr(at, 1500));
  client.send_json({{"type", "end"}, {"mime", "audio/webm;codecs=opus"}});
  auto frames = client.exchange();
  ASSERT_FALSE(frames.empty());

  // Repeats in a row are folded into one entry, so the number of deltas or audio chunks does not
  // matter, while a type that comes back later would show up again.
  std::vector<std::string> order;
  std::string deltas, response;
  std::size_t audio_bytes = 0;
  // Set by "audio_chunk" and cleared by the binary frame after it, so each announcement covers
  // exactly one frame of audio.
  bool announced = false;
  for (const auto& f : frames) {
    if (f.binary) {
      EXPECT_TRUE(announced) << "audio without an announcement";
      announced = false;
      audio_bytes += f.data.size();
      // Samples are 16 bits wide, so an odd size would mean one was cut in half.
      EXPECT_EQ(f.data.size() % 2, 0u);
      // 24000 samples a second * 2 bytes * 3 / 10 = 14400 bytes.
      EXPECT_LE(f.data.size(), 24000u * 2 * 3 / 10);  // at most 300 ms
      continue;
    }
    Json j = f.json();
    std::string type = j["type"];
    if (order.empty() || order.back() != type) order.push_back(type);
    if (type == "transcript") {
      EXPECT_EQ(j["text"], "remind me to call the bank tomorrow");
    }
    if (type == "delta") deltas += j["text"].get<std::string>();
    if (type == "response") response = j["text"];
    if (type == "audio_chunk") {
      EXPECT_EQ(j["format"], "pcm_s16le_24000");
      announced = true;
    }
    if (type == "error") {
      ADD_FAILURE() << j.dump();
    }
  }
  EXPECT_EQ(order, (std::vector<std::string>{"transcript", "delta", "response", "audio_chunk",
                                             "timing", "done"}));
  // The pieces streamed before the full text must join up to exactly that text.
  EXPECT_EQ(deltas, response);
  // Only the first 26 characters are compared, which leaves the rest of the wording open.
  EXPECT_EQ(response.substr(0, 26), "Added **Call the bank**, d");
  EXPECT_GT(audio_bytes, 24000u * 2);  // over a second of speech

  // Filed before "done".
  bool filed = false;
  // exchange() returned at "done", so a task filed any later could be missed here.
  for (const auto& t : server.get("/tasks", user.access_token).json()) {
    if (t["title"] == "Call the bank") filed = true;
  }
  EXPECT_TRUE(filed);
  auto history = server.get("/voice/messages", user.access_token).json()["messages"];
  // Two entries, the request first: the cancelled pieces left no message behind.
  ASSERT_EQ(history.size(), 2u);
  EXPECT_EQ(history[0]["content"], "remind me to call the bank tomorrow");

  // An end with nothing before it, and audio that is not audio, are errors
  // a user can act on; the socket stays usable.
  client.send_json({{"type", "end"}});
  // The finished recording was used up by its own "end", so this one finds no audio.
  auto empty = client.exchange();
  ASSERT_EQ(empty.size(), 1u);
  EXPECT_EQ(empty[0].json()["message"], "I didn't get any audio — try again.");
  client.send_binary("garbage");
  client.send_json({{"type", "end"}, {"mime", "audio/webm"}});
  auto garbage = client.exchange();
  ASSERT_EQ(garbage.size(), 1u);
  EXPECT_EQ(garbage[0].json()["type"], "error");
  // One more exchange after the failed clip shows that the session still answers.
  client.send_json({{"type", "end"}});
  EXPECT_EQ(client.exchange().size(), 1u);
}

TEST(VoiceSocket, ARemoteSpeechServiceHearsAndSpeaks) {
  const std::string key = "sk-voice-socket-test-9137";
  std::vector<std::int16_t> voice;
  // One second of a sawtooth at 24000 Hz, running from -2000 to 1999 and starting over every 4000
  // samples. The changing values make lost or shifted bytes visible in the comparison below.
  for (int i = 0; i < 24000; ++i) voice.push_back(static_cast<std::int16_t>(i % 4000 - 2000));
  const std::string pcm = speech::little_endian_bytes(voice.data(), voice.size());
  std::vector<test_support::ScriptedAnswer> script = {
      {200, "application/json", {R"({"text": "Remind me to call the bank tomorrow."})"}, {}, {}}};
  // Enough answers for a reply spoken in up to four requests. How many the server makes is left to
  // it.
  for (int i = 0; i < 4; ++i) script.push_back({200, "audio/pcm", {pcm}, {}, {}});
  test_support::ScriptedHttpServer service(script);
  testing::ServerOptions options;
  options.env["PERLUNE_TIME_ZONE"] = "UTC";
  options.env["PERLUNE_SPEECH_ENGINE"] = "remote";
  options.env["PERLUNE_SPEECH_BASE_URL"] = service.base_url();
  options.env["PERLUNE_SPEECH_API_KEY"] = key;
  ServerProcess server(options);
  auto user = testing::sign_up(server, "remote-voice@example.com");
  Client client(server.port(), user.access_token);

  std::string webm = spoken_webm("remind me to call the bank tomorrow");
  for (std::size_t at = 0; at < webm.size(); at += 1500) client.send_binary(webm.substr(at, 1500));
  client.send_json({{"type", "end"}, {"mime", "audio/webm;codecs=opus"}});
  std::string transcript, audio;
  for (const auto& f : client.exchange()) {
    if (f.binary) {
      audio += f.data;
    } else if (f.json()["type"] == "transcript") {
      transcript = f.json()["text"];
    } else if (f.json()["type"] == "error") {
      ADD_FAILURE() << f.data;
    }
  }
  // The capital and the full stop come from the scripted answer, not from the text that was
  // spoken, so the transcript must be the service's.
  EXPECT_EQ(transcript, "Remind me to call the bank tomorrow.");
  auto requests = service.requests();
  ASSERT_GE(requests.size(), 2u);
  EXPECT_TRUE(requests[0].starts_with("POST /v1/audio/transcriptions "));
  std::string spoken;
  // Every request after the first must be for speech. Each was answered with the same clip, so
  // three requests in all would mean 2 * 48000 = 96000 bytes of audio, passed on unchanged.
  for (std::size_t i = 1; i < requests.size(); ++i) {
    EXPECT_TRUE(requests[i].starts_with("POST /v1/audio/speech ")) << requests[i].substr(0, 60);
    spoken += pcm;
  }
  EXPECT_EQ(audio, spoken);
  bool filed = false;
  for (const auto& t : server.get("/tasks", user.access_token).json()) {
    if (t["title"] == "Call the bank") filed = true;
  }
  EXPECT_TRUE(filed);
  // The service's key must not turn up in what the server logs.
  EXPECT_EQ(server.log().find(key), std::string::npos);
}

// The engine is chosen but no base URL is given. ServerProcess throws when the server does not
// start, and the exception's text is searched as its log: it must name the missing setting and
// must not contain the key.
TEST(VoiceSocket, ARemoteSpeechEngineWithoutItsAddressStopsTheStart) {
  testing::ServerOptions options;
  options.env["PERLUNE_SPEECH_ENGINE"] = "remote";
  options.env["PERLUNE_SPEECH_API_KEY"] = "sk-never-shown-5521";
  try {
    ServerProcess server(options);
    ADD_FAILURE() << "the server started";
  } catch (const std::runtime_error& e) {
    std::string log = e.what();
    EXPECT_NE(log.find("PERLUNE_SPEECH_ENGINE=remote needs the service's base URL "
                       "(PERLUNE_SPEECH_BASE_URL)"),
              std::string::npos)
        << log;
    EXPECT_EQ(log.find("sk-never-shown-5521"), std::string::npos);
  }
}

}  // namespace
}  // namespace perlune::server
