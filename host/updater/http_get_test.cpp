// A stop request ends a request wherever it waits: before connecting, while
// the server keeps the answer back, and in the middle of a body.
#include "host/updater/http_get.hpp"

#include <future>
#include <string>

#include <gtest/gtest.h>

#include "host/updater/updater_test_support.hpp"

namespace perlune::updater {
namespace {

TEST(HttpGet, AStopRequestEndsTheRequestWhereverItWaits) {
  struct Case {
    const char* name;
    std::string sent;   // what the server sends before it falls silent
    bool stop_first;    // stopped before the request begins
    bool body_arrives;  // some of the body reaches on_body before the stop
  };
  const Case cases[] = {
      {"stopped before it starts", "", true, false},
      {"stopped while the answer is kept back", "", false, false},
      // Pieces are handed over 64 KiB at a time: more than one piece, less than two.
      {"stopped in the middle of the body",
       "HTTP/1.1 200 OK\r\nContent-Length: 1000000\r\n\r\n" + std::string(70000, 'x'), false, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    testing::StallingServer server(c.sent);
    auto url = parse_fetch_url(server.url());
    ASSERT_TRUE(url.ok());
    std::stop_source stop;
    if (c.stop_first) stop.request_stop();
    std::promise<void> first_piece;
    bool got_piece = false;
    GetOptions options;
    // Without the stop, the request would end by this limit, with another error.
    options.step_timeout = std::chrono::seconds(20);
    options.max_body = 1 << 20;
    options.stop = stop.get_token();
    options.on_body = [&](std::span<const std::uint8_t>, std::optional<std::uint64_t>) {
      if (!got_piece) first_piece.set_value();
      got_piece = true;
    };
    auto accepted = server.accepted();
    auto response = std::async(std::launch::async, [&] { return http_get(*url, options); });
    if (!c.stop_first) {
      accepted.wait();
      if (c.body_arrives) first_piece.get_future().wait();
      stop.request_stop();
    }
    auto answer = response.get();
    ASSERT_FALSE(answer.ok());
    EXPECT_EQ(answer.error(), kStoppedError);
    EXPECT_EQ(got_piece, c.body_arrives);
  }
}

}  // namespace
}  // namespace perlune::updater
