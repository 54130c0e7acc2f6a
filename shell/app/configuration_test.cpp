#include "shell/app/configuration.hpp"

#include <gtest/gtest.h>

#include <pthread.h>

namespace perlune::app {
namespace {

TEST(Configuration, MainWindowComesFromTheCompiledInDefinition) {
  auto c = materialise("http://127.0.0.1:8123");
  ASSERT_TRUE(c) << c.error();
  ASSERT_EQ(c->windows.size(), 1u);
  const auto& main = c->windows[0];
  EXPECT_EQ(main.label, "main");
  EXPECT_EQ(main.title, "Perlune");
  EXPECT_EQ(main.width, 1200);
  EXPECT_EQ(main.height, 700);
  ASSERT_TRUE(main.min_size.has_value());
  EXPECT_EQ(*main.min_size, std::make_pair(360, 600));
  EXPECT_FALSE(main.position.has_value());
  EXPECT_TRUE(main.resizable && main.minimisable && main.maximisable && main.focus && main.visible);
  EXPECT_FALSE(main.always_on_top);
  EXPECT_EQ(c->content_security_policy.rfind("default-src 'self'; connect-src 'self'", 0), 0u);
  // The page may reach the server it is told to use.
  EXPECT_NE(c->content_security_policy.find(" http://127.0.0.1:8123 ws://127.0.0.1:8123"),
            std::string::npos)
      << c->content_security_policy;
}

TEST(Configuration, WorkRunsOnAnEightMebibyteStack) {
  size_t seen = 0;
  auto r = on_large_stack([&]() -> Result<Configuration> {
    pthread_attr_t attr;
    pthread_getattr_np(pthread_self(), &attr);
    pthread_attr_getstacksize(&attr, &seen);
    pthread_attr_destroy(&attr);
    // Deep enough to overflow a small default stack.
    volatile char big[4u << 20];
    big[0] = 1;
    big[sizeof(big) - 1] = big[0];
    return fail("done");
  });
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), "done");
  EXPECT_GE(seen, kConfigStackBytes);

  auto thrown = on_large_stack([]() -> Result<Configuration> { throw std::runtime_error("bad"); });
  ASSERT_FALSE(thrown);
  EXPECT_EQ(thrown.error(), "bad");
}

}  // namespace
}  // namespace perlune::app
