#include <gtest/gtest.h>

#include <boost/asio/io_context.hpp>

#include "host/app_core.hpp"
#include "host/testing/fake_platform.hpp"
#include "services/window_names/window_names.hpp"

namespace perlune::window_names {
namespace {

host::WindowOptions labelled(const std::string& label) {
  host::WindowOptions options;
  options.label = label;
  return options;
}

struct Fixture {
  std::shared_ptr<host::testing::FakePlatform> platform =
      std::make_shared<host::testing::FakePlatform>();
  boost::asio::io_context io;
  host::App app = host::make_app(platform, host::Paths{}, io);
};

TEST(ShowHelper, OpensBesideTheMainWindowsMonitorOnTheMainThreadAndOnlyOnce) {
  Fixture f;
  ASSERT_TRUE(f.platform->create_window(labelled("main")).ok());
  show_helper(f.app);
  EXPECT_TRUE(f.platform->windows.find(kHelperLabel) == f.platform->windows.end());
  f.platform->drain();
  auto helper = f.platform->windows.at(kHelperLabel);
  ASSERT_TRUE(helper->options().position.has_value());
  EXPECT_EQ(helper->options().position->x, 1920 - 330 - 24);  // the fake monitor is 1920 x 1080
  EXPECT_EQ(helper->options().position->y, (1080 - 216) / 2);
  EXPECT_TRUE(helper->options().always_on_top);
  EXPECT_FALSE(helper->options().focus);

  show_helper(f.app);
  f.platform->drain();
  EXPECT_EQ(f.platform->windows.at(kHelperLabel), helper);  // the same window, shown again
  EXPECT_EQ(helper->shown, 1);
}

TEST(ShowHelper, WithoutAMainWindowTheSystemPlacesIt) {
  Fixture f;
  show_helper(f.app);
  f.platform->drain();
  EXPECT_FALSE(f.platform->windows.at(kHelperLabel)->options().position.has_value());
}

TEST(CloseHelper, ClosesOnlyTheHelper) {
  Fixture f;
  ASSERT_TRUE(f.platform->create_window(labelled("main")).ok());
  close_helper(f.app);  // none open: nothing happens
  ASSERT_TRUE(f.platform->create_window(labelled(kHelperLabel)).ok());
  close_helper(f.app);
  EXPECT_TRUE(f.platform->windows.at(kHelperLabel)->closed);
  EXPECT_FALSE(f.platform->windows.at("main")->closed);
}

}  // namespace
}  // namespace perlune::window_names
