// Durability: the server is killed without warning in the middle of a burst
// of creates; after a restart every create it had answered is there.
#include <atomic>
#include <mutex>
#include <set>
#include <thread>

#include <gtest/gtest.h>

#include "server/tests/server_process.hpp"

namespace perlune::server::testing {
namespace {

TEST(Crash, EveryAnsweredCreateSurvivesKill9) {
  ServerProcess server;
  auto user = sign_up(server, "crash@example.com");
  std::mutex mutex;
  std::set<std::string> acknowledged;
  std::atomic<bool> stop{false};
  std::atomic<int> count{0};
  std::atomic<int> alive{4};

  std::vector<std::thread> writers;
  for (int w = 0; w < 4; ++w) {
    writers.emplace_back([&, w] {
      struct Leave {
        std::atomic<int>& alive;
        ~Leave() { --alive; }
      } leave{alive};
      for (int i = 0; !stop; ++i) {
        HttpResponse r;
        try {
          r = server.post("/tasks?force=true",
                          {{"title", "burst " + std::to_string(w) + "-" + std::to_string(i)}},
                          user.access_token);
        } catch (const std::exception&) {
          return;  // the server is gone
        }
        if (r.status == 201) {
          std::lock_guard lock(mutex);
          acknowledged.insert(r.json()["id"].get<std::string>());
          ++count;
        } else if (r.status == 0) {
          return;  // connection cut mid-answer: not acknowledged
        }
      }
    });
  }
  // Kill once a good number of creates were answered, while more are in flight.
  while (count < 60 && alive > 0) std::this_thread::yield();
  server.kill_hard();
  stop = true;
  for (auto& t : writers) t.join();
  ASSERT_GE(count.load(), 60) << server.log();

  server.restart();
  auto list = server.get("/tasks", user.access_token);
  ASSERT_EQ(list.status, 200);
  std::set<std::string> stored;
  for (const auto& t : list.json()) stored.insert(t["id"].get<std::string>());
  for (const auto& id : acknowledged) EXPECT_TRUE(stored.count(id)) << "lost task " << id;
  EXPECT_GE(stored.size(), acknowledged.size());
  // The database is healthy after the crash: it takes new writes.
  EXPECT_EQ(server.post("/tasks", {{"title", "after the crash"}}, user.access_token).status, 201);
}

}  // namespace
}  // namespace perlune::server::testing
