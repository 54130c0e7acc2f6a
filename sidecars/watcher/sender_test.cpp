// The sending side on a fake clock: what waits, in which order it leaves,
// and when it asks to be woken.
#include "sidecars/watcher/sender.hpp"

#include <gtest/gtest.h>

#include "sidecars/watcher/fake_server_test_support.hpp"
#include "sidecars/watcher/log_capture_test_support.hpp"

namespace perlune::watcher {
namespace {

using namespace std::chrono_literals;
using testing::FakeServer;
using testing::LogCapture;
using Clock = Sender::Clock;

Reading at_minute(int minute) {
  Reading r;
  r.recorded_at =
      std::chrono::sys_days{std::chrono::year{2026} / 12 / 15} + 9h + std::chrono::minutes(minute);
  r.process_name = "writer";
  r.window_title = "Report";
  r.idle_seconds = 1;
  return r;
}

struct SenderTest : ::testing::Test {
  FakeServer server;
  LogCapture logs;
  Reporter reporter{server, "rt-good", BackoffPolicy{5s, 60s}, logs.logger};
  Clock::time_point t0 = Clock::time_point{} + 1000h;

  std::vector<std::string> accepted_times() const {
    std::vector<std::string> out;
    for (const auto& r : server.accepted) out.push_back(r.at("recorded_at"));
    return out;
  }
};

TEST_F(SenderTest, AnOutageKeepsReadingsInOrderAndNamesTheRetryTime) {
  Sender sender(reporter, 100, logs.logger);
  sender.take(at_minute(0));
  EXPECT_EQ(sender.send(t0), std::nullopt) << "nothing waits: woken by the next reading";

  server.down = true;
  sender.take(at_minute(1));
  EXPECT_EQ(sender.send(t0 + 60s), t0 + 65s);
  sender.take(at_minute(2));
  EXPECT_EQ(sender.send(t0 + 62s), t0 + 65s) << "no request before the back-off ends";
  EXPECT_EQ(sender.send(t0 + 65s), t0 + 75s);

  server.down = false;
  EXPECT_EQ(sender.send(t0 + 75s), std::nullopt);
  EXPECT_EQ(accepted_times(),
            (std::vector<std::string>{"2026-12-15T09:00:00Z", "2026-12-15T09:01:00Z",
                                      "2026-12-15T09:02:00Z"}));
  EXPECT_TRUE(sender.buffer().empty());
}

TEST_F(SenderTest, AFullBufferKeepsTheNewestAndSaysSoOncePerOutage) {
  Sender sender(reporter, 3, logs.logger);
  server.down = true;
  for (int minute = 0; minute < 6; ++minute) sender.take(at_minute(minute));
  EXPECT_EQ(logs.text().find("buffer full"), logs.text().rfind("buffer full"));
  EXPECT_NE(logs.text().find("reading buffer full (3 readings)"), std::string::npos);
  server.down = false;
  EXPECT_EQ(sender.send(t0), std::nullopt);
  EXPECT_EQ(accepted_times(),
            (std::vector<std::string>{"2026-12-15T09:03:00Z", "2026-12-15T09:04:00Z",
                                      "2026-12-15T09:05:00Z"}));
}

TEST_F(SenderTest, ARefusedTokenDropsEverythingAfterIt) {
  Reporter stale(server, "rt-stale", BackoffPolicy{5s, 60s}, logs.logger);
  Sender sender(stale, 100, logs.logger);
  sender.take(at_minute(0));
  EXPECT_EQ(sender.send(t0), std::nullopt);
  sender.take(at_minute(1));
  EXPECT_TRUE(sender.buffer().empty());
  EXPECT_EQ(sender.send(t0 + 60s), std::nullopt);
  EXPECT_EQ(server.requests.size(), 1u);
  EXPECT_NE(logs.text().find("readings are no longer sent; idle reports continue"),
            std::string::npos);
}

}  // namespace
}  // namespace perlune::watcher
