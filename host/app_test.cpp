#include "host/app.hpp"

#include <gtest/gtest.h>

#include <thread>
#include <vector>

#include "host/app_core.hpp"
#include "host/runtime.hpp"
#include "host/testing/fake_platform.hpp"

namespace perlune::host {
namespace {

struct Counter {
  int value = 0;
};
struct Other {
  std::string name;
};

class AppTest : public ::testing::Test {
 protected:
  Runtime runtime{1};
  std::shared_ptr<testing::FakePlatform> platform = std::make_shared<testing::FakePlatform>();
  App app = make_app(platform, Paths{"com.example.test"}, runtime.io());
};

TEST_F(AppTest, FirstRegistrationWinsAndCopiesShareTheRegistry) {
  EXPECT_TRUE(app.manage(std::make_shared<Counter>(Counter{1})));
  App copy = app;
  EXPECT_FALSE(copy.manage(std::make_shared<Counter>(Counter{2})));
  EXPECT_EQ(app.state<Counter>().value, 1);
  copy.state<Counter>().value = 5;
  EXPECT_EQ(app.state<Counter>().value, 5);
  // Types are kept apart.
  EXPECT_EQ(app.try_state<Other>(), nullptr);
  EXPECT_TRUE(app.manage(std::make_shared<Other>(Other{"x"})));
  EXPECT_EQ(app.state<Other>().name, "x");
}

TEST_F(AppTest, ConcurrentRegistrationsKeepExactlyOneValue) {
  std::vector<std::thread> threads;
  std::atomic<int> winners = 0;
  for (int i = 0; i < 8; ++i) {
    threads.emplace_back([&, i] {
      if (app.manage(std::make_shared<Counter>(Counter{i}))) ++winners;
    });
  }
  for (auto& t : threads) t.join();
  EXPECT_EQ(winners.load(), 1);
  auto held = app.try_state<Counter>();
  ASSERT_NE(held, nullptr);
  EXPECT_EQ(&app.state<Counter>(), held.get());
}

TEST_F(AppTest, LookingUpAnUnregisteredTypeEndsTheProcess) {
  EXPECT_DEATH((void)app.state<Other>(), "looked up before it was registered");
}

TEST_F(AppTest, HandleForwardsToThePlatform) {
  app.emit("update-progress", {{"chunk", 3}});
  app.exit(3);
  app.restart();
  ASSERT_EQ(platform->emitted.size(), 1u);
  EXPECT_EQ(platform->emitted[0].first, "update-progress");
  EXPECT_EQ(platform->emitted[0].second["chunk"], 3);
  EXPECT_EQ(platform->exit_codes, std::vector<int>{3});
  EXPECT_EQ(platform->restarts, 1);
  EXPECT_EQ(app.window("main"), nullptr);
  WindowOptions main;
  main.label = "main";
  ASSERT_TRUE(platform->create_window(main));
  EXPECT_FALSE(platform->create_window(main));  // labels are unique
  ASSERT_NE(app.window("main"), nullptr);
  EXPECT_EQ(app.window("main")->label(), "main");
}

}  // namespace
}  // namespace perlune::host
