#include "sidecars/watcher/reporter.hpp"

#include <gtest/gtest.h>

#include "sidecars/watcher/fake_server_test_support.hpp"
#include "sidecars/watcher/log_capture_test_support.hpp"

namespace perlune::watcher {
namespace {

using namespace std::chrono_literals;
using testing::FakeServer;
using testing::LogCapture;
using Clock = Reporter::Clock;

Reading titled(std::string title) {
  Reading r;
  r.window_title = std::move(title);
  r.process_name = "editor";
  r.idle_seconds = 1;
  return r;
}

struct ReporterTest : ::testing::Test {
  FakeServer server;
  LogCapture logs;
  Reporter reporter{server, "rt-good", BackoffPolicy{5s, 40s}, logs.logger};
  ReadingBuffer buffer{1000};
  Clock::time_point t0 = Clock::time_point{} + 1000h;

  void add(std::initializer_list<const char*> titles) {
    for (const char* t : titles) buffer.push(titled(t));
  }
  std::vector<std::string> accepted_titles() const {
    std::vector<std::string> out;
    for (const auto& r : server.accepted) out.push_back(r.at("window_title"));
    return out;
  }
};

TEST_F(ReporterTest, TradesTheRefreshTokenAndPostsWithTheAccessToken) {
  add({"a", "b"});
  reporter.flush(buffer, t0);
  ASSERT_EQ(server.requests.size(), 2u);
  EXPECT_EQ(server.requests[0].path, "/auth/refresh");
  EXPECT_EQ(server.requests[0].bearer, "");
  EXPECT_EQ(server.requests[0].body.at("refresh_token"), "rt-good");
  EXPECT_EQ(server.requests[1].path, "/activity");
  EXPECT_EQ(server.requests[1].bearer, "at-1");
  EXPECT_EQ(accepted_titles(), (std::vector<std::string>{"a", "b"}));
  EXPECT_TRUE(buffer.empty());
  EXPECT_FALSE(reporter.next_attempt().has_value());
}

TEST_F(ReporterTest, ReusesTheAccessTokenUntilShortlyBeforeItExpires) {
  server.expires_in = 600;
  add({"a"});
  reporter.flush(buffer, t0);
  add({"b"});
  reporter.flush(buffer, t0 + 500s);
  EXPECT_EQ(server.count("/auth/refresh"), 1u);
  add({"c"});
  reporter.flush(buffer, t0 + 580s);  // within the last 30 s
  EXPECT_EQ(server.count("/auth/refresh"), 2u);
  EXPECT_EQ(server.requests.back().bearer, "at-2");
  EXPECT_EQ(accepted_titles(), (std::vector<std::string>{"a", "b", "c"}));
}

TEST_F(ReporterTest, RefreshesAgainWhenTheServerRejectsTheAccessToken) {
  add({"a"});
  reporter.flush(buffer, t0);
  server.expire_access_tokens();
  add({"b"});
  reporter.flush(buffer, t0 + 30s);
  EXPECT_EQ(server.count("/auth/refresh"), 2u);
  EXPECT_EQ(accepted_titles(), (std::vector<std::string>{"a", "b"}));
  EXPECT_FALSE(reporter.next_attempt().has_value());
}

TEST_F(ReporterTest, AnAccessTokenRefusedTwiceBacksOffInsteadOfLooping) {
  add({"a"});
  server.activity_statuses = {401, 401};
  reporter.flush(buffer, t0);
  EXPECT_EQ(server.count("/activity"), 2u);
  EXPECT_EQ(buffer.size(), 1u);
  ASSERT_TRUE(reporter.next_attempt().has_value());
  EXPECT_EQ(*reporter.next_attempt(), t0 + 5s);
}

TEST_F(ReporterTest, ARotatedRefreshTokenIsUsedNextTime) {
  server.rotate_to = "rt-next";
  add({"a"});
  reporter.flush(buffer, t0);
  server.expire_access_tokens();
  add({"b"});
  reporter.flush(buffer, t0 + 30s);
  EXPECT_EQ(server.requests.back().path, "/activity");
  EXPECT_EQ(accepted_titles(), (std::vector<std::string>{"a", "b"}));
  EXPECT_EQ(server.count("/auth/refresh"), 2u);
}

TEST_F(ReporterTest, ARefusedRefreshTokenStopsAllSendingAndIsNeverLogged) {
  Reporter refused(server, "rt-revoked-secret", BackoffPolicy{5s, 40s}, logs.logger);
  add({"a", "b"});
  refused.flush(buffer, t0);
  EXPECT_TRUE(refused.refused());
  EXPECT_TRUE(buffer.empty());
  EXPECT_EQ(server.requests.size(), 1u);

  add({"c"});
  refused.flush(buffer, t0 + 1h);
  EXPECT_EQ(server.requests.size(), 1u) << "a refused token is not tried again";
  EXPECT_TRUE(buffer.empty());
  EXPECT_NE(logs.text().find("refused the refresh token"), std::string::npos);
  EXPECT_EQ(logs.text().find("rt-revoked-secret"), std::string::npos);
}

TEST_F(ReporterTest, WithoutConsentReadingsAreDroppedAndThePaceStaysNormal) {
  server.consented = false;
  add({"a", "b", "c"});
  reporter.flush(buffer, t0);
  EXPECT_TRUE(buffer.empty());
  EXPECT_TRUE(server.accepted.empty());
  EXPECT_FALSE(reporter.next_attempt().has_value());
  EXPECT_NE(logs.text().find("not consented"), std::string::npos);

  server.consented = true;
  add({"d"});
  reporter.flush(buffer, t0 + 30s);
  EXPECT_EQ(accepted_titles(), (std::vector<std::string>{"d"}));
}

TEST_F(ReporterTest, OutagesKeepReadingsAndBackOffUpToTheCap) {
  server.down = true;
  add({"a"});
  auto now = t0;
  std::vector<long> waits;
  for (int i = 0; i < 6; ++i) {
    reporter.flush(buffer, now);
    ASSERT_TRUE(reporter.next_attempt().has_value());
    waits.push_back(static_cast<long>((*reporter.next_attempt() - now) / 1s));
    // Nothing is tried before the back-off is over.
    const auto before = server.requests.size();
    reporter.flush(buffer, *reporter.next_attempt() - 1s);
    EXPECT_EQ(server.requests.size(), before);
    now = *reporter.next_attempt();
  }
  EXPECT_EQ(waits, (std::vector<long>{5, 10, 20, 40, 40, 40}));
  EXPECT_EQ(buffer.size(), 1u);

  server.down = false;
  add({"b"});
  reporter.flush(buffer, now);
  EXPECT_EQ(accepted_titles(), (std::vector<std::string>{"a", "b"}));
  EXPECT_FALSE(reporter.next_attempt().has_value());
  EXPECT_EQ(reporter.current_backoff(), 0s);
}

TEST_F(ReporterTest, ServerErrorsAreRetriedAfterTheBackoff) {
  struct Case {
    const char* name;
    std::function<void(FakeServer&)> break_it;
  };
  const Case cases[] = {
      {"503", [](FakeServer& s) { s.activity_statuses = {503}; }},
      {"429", [](FakeServer& s) { s.activity_statuses = {429}; }},
      {"404", [](FakeServer& s) { s.activity_statuses = {404}; }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    FakeServer s;
    Reporter r(s, "rt-good", BackoffPolicy{5s, 40s}, logs.logger);
    ReadingBuffer b(10);
    b.push(titled("x"));
    c.break_it(s);
    r.flush(b, t0);
    EXPECT_EQ(b.size(), 1u);
    ASSERT_TRUE(r.next_attempt().has_value());
    r.flush(b, *r.next_attempt());
    EXPECT_TRUE(b.empty());
    ASSERT_EQ(s.accepted.size(), 1u);
  }
}

TEST_F(ReporterTest, ARefreshAnswerWithoutATokenIsATransientFailure) {
  struct BadRefresh final : Transport {
    int refreshes = 0;
    Result<HttpResponse> post_json(const std::string& path, const std::string&,
                                   const std::string&) override {
      if (path == "/auth/refresh") {
        ++refreshes;
        const char* answers[] = {"not json", R"({"token_type":"bearer"})",
                                 R"({"access_token":"at\r\nX-Injected: 1","expires_in":900})"};
        return HttpResponse{200, answers[std::min(refreshes, 3) - 1]};
      }
      return HttpResponse{201, "{}"};
    }
    Result<HttpResponse> get_json(const std::string&, const std::string&) override {
      return HttpResponse{404, "{}"};
    }
  } bad;
  Reporter r(bad, "rt", BackoffPolicy{5s, 40s}, logs.logger);
  add({"a"});
  r.flush(buffer, t0);
  EXPECT_FALSE(r.refused());
  ASSERT_TRUE(r.next_attempt().has_value());
  r.flush(buffer, *r.next_attempt());
  r.flush(buffer, *r.next_attempt());
  EXPECT_EQ(bad.refreshes, 3);
  EXPECT_EQ(buffer.size(), 1u) << "nothing was posted with a malformed token";
  EXPECT_EQ(r.current_backoff(), 20s);
}

TEST_F(ReporterTest, ABatchTheServerCannotAcceptIsDroppedAndTheRestStillGoes) {
  for (int i = 0; i < 150; ++i) buffer.push(titled("r" + std::to_string(i)));
  server.activity_statuses = {422};
  reporter.flush(buffer, t0);
  EXPECT_TRUE(buffer.empty());
  ASSERT_EQ(server.accepted.size(), 50u);
  EXPECT_EQ(server.accepted.front().at("window_title"), "r100");
  EXPECT_FALSE(reporter.next_attempt().has_value());
}

TEST_F(ReporterTest, LargeBacklogsGoInOrderedBatches) {
  for (int i = 0; i < 250; ++i) buffer.push(titled("r" + std::to_string(i)));
  reporter.flush(buffer, t0);
  std::vector<std::size_t> sizes;
  for (const auto& r : server.requests)
    if (r.path == "/activity") sizes.push_back(r.body.at("readings").size());
  EXPECT_EQ(sizes, (std::vector<std::size_t>{100, 100, 50}));
  ASSERT_EQ(server.accepted.size(), 250u);
  for (int i = 0; i < 250; ++i)
    EXPECT_EQ(server.accepted[i].at("window_title"), "r" + std::to_string(i));
}

TEST_F(ReporterTest, AnOutageMidBacklogKeepsWhatWasNotSent) {
  for (int i = 0; i < 250; ++i) buffer.push(titled("r" + std::to_string(i)));
  server.activity_statuses = {201, 500};
  reporter.flush(buffer, t0);
  EXPECT_EQ(server.accepted.size(), 100u);
  EXPECT_EQ(buffer.size(), 150u);
  EXPECT_EQ(buffer.peek(1)[0].window_title, "r100");
}

}  // namespace
}  // namespace perlune::watcher
