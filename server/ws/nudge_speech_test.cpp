// Speaking nudges under load, against the real server binary and a speech
// service stand-in that holds its answers until the test lets them go.
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <future>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "server/tests/server_process.hpp"
#include "tests/support/loopback.hpp"

namespace perlune::server {
namespace {

using testing::Json;
using testing::ServerProcess;

// Speaks the speech protocol's /v1/audio/speech: every request is answered
// with the same PCM, but only once release() is called.
class HeldSpeechService {
 public:
  explicit HeldSpeechService(std::string pcm) : pcm_(std::move(pcm)) {
    thread_ = std::thread([this] { serve(); });
  }
  ~HeldSpeechService() {
    release();
    listener_.stop();
    thread_.join();
    for (auto& t : connections_) t.join();
  }

  std::string base_url() const { return "http://127.0.0.1:" + std::to_string(listener_.port()); }
  // Waits until `n` requests have arrived (false after a generous guard).
  bool received(std::size_t n) {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, std::chrono::seconds(60), [&] { return requests_ >= n; });
  }
  void release() {
    std::lock_guard lock(mutex_);
    released_ = true;
    changed_.notify_all();
  }

 private:
  void serve() {
    for (;;) {
      const int conn = ::accept(listener_.fd(), nullptr, nullptr);
      if (conn < 0) return;
      connections_.emplace_back([this, conn] {
        answer(conn);
        ::close(conn);
      });
    }
  }

  void answer(int conn) {
    if (test_support::read_request(conn).empty()) return;
    {
      std::unique_lock lock(mutex_);
      ++requests_;
      changed_.notify_all();
      changed_.wait(lock, [&] { return released_; });
    }
    const std::string answer = "HTTP/1.1 200 OK\r\nContent-Type: audio/pcm\r\nContent-Length: " +
                               std::to_string(pcm_.size()) + "\r\nConnection: close\r\n\r\n" + pcm_;
    (void)!::send(conn, answer.data(), answer.size(), MSG_NOSIGNAL);
  }

  const std::string pcm_;
  test_support::LoopbackListener listener_;
  std::mutex mutex_;
  std::condition_variable changed_;
  std::size_t requests_ = 0;
  bool released_ = false;
  std::vector<std::thread> connections_;  // the serving thread's alone
  std::thread thread_;
};

// Requests made on threads of their own, each counted when answered.
class Requests {
 public:
  void start(std::function<testing::HttpResponse()> make) {
    running_.push_back(std::async(std::launch::async, [this, make] {
      auto r = make();
      std::lock_guard lock(mutex_);
      answered_.push_back(r);
      changed_.notify_all();
      return r;
    }));
  }
  // The first `n` answers, in the order they came (fewer after a generous guard).
  std::vector<testing::HttpResponse> answered(std::size_t n) {
    std::unique_lock lock(mutex_);
    changed_.wait_for(lock, std::chrono::seconds(60), [&] { return answered_.size() >= n; });
    return answered_;
  }
  std::vector<testing::HttpResponse> all() {
    for (auto& f : running_) f.wait();
    return answered(running_.size());
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<testing::HttpResponse> answered_;
  std::vector<std::future<testing::HttpResponse>> running_;
};

// With one thread in the work pool, one user asking for speech again and
// again neither stalls another user's reads nor waits in a long line: while
// the voice is busy her extra requests are refused at once, and the others
// are answered when it is free.
TEST(NudgeSpeech, OneUsersSpeechHoldsNoWorkThread) {
  std::vector<std::int16_t> samples(24000 / 2, 1000);
  HeldSpeechService service(std::string(reinterpret_cast<const char*>(samples.data()),
                                        samples.size() * sizeof(std::int16_t)));
  testing::ServerOptions options;
  options.env["PERLUNE_TIME_ZONE"] = "UTC";
  options.env["PERLUNE_WORK_THREADS"] = "1";
  options.env["PERLUNE_SPEECH_ENGINE"] = "remote";
  options.env["PERLUNE_SPEECH_BASE_URL"] = service.base_url();
  options.env["PERLUNE_SPEECH_TIMEOUT"] = "300";  // held answers stay held
  ServerProcess server(options);
  auto ann = testing::sign_up(server, "ann-speaks@example.com");
  auto bob = testing::sign_up(server, "bob-reads@example.com");
  const std::string id = testing::raise_side_task(server, ann);
  ASSERT_FALSE(id.empty());
  auto speak = [&] {
    return server.post("/nudges/" + id + "/speak", Json::object(), ann.access_token);
  };

  Requests speaking, reading;
  // However the test ends, the held answers go before the requests are waited for.
  struct Release {
    HeldSpeechService& service;
    ~Release() { service.release(); }
  } release{service};
  speaking.start(speak);
  ASSERT_TRUE(service.received(1));
  // Ann's line holds one more; the two after it are refused while the first is held.
  for (int i = 0; i < 3; ++i) speaking.start(speak);
  auto refused = speaking.answered(2);
  ASSERT_EQ(refused.size(), 2u);
  for (const auto& r : refused) {
    EXPECT_EQ(r.status, 503) << r.body;
    EXPECT_EQ(r.json()["detail"], "Speech is busy just now. Try again in a moment.");
  }
  reading.start([&] { return server.get("/goals", bob.access_token); });
  auto read = reading.answered(1);
  ASSERT_EQ(read.size(), 1u) << "another user's read waited for the speech";
  EXPECT_EQ(read[0].status, 200);

  service.release();
  auto all = speaking.all();
  ASSERT_EQ(all.size(), 4u);
  for (std::size_t i = 2; i < all.size(); ++i) {
    EXPECT_EQ(all[i].status, 200) << all[i].body;
    EXPECT_EQ(all[i].json()["audio_format"], "wav");
    EXPECT_EQ(all[i].json()["audio_base64"].get<std::string>().substr(0, 4), "UklG");
  }
  reading.all();
}

}  // namespace
}  // namespace perlune::server
