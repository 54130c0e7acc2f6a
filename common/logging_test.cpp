#include "common/logging.hpp"

#include <gtest/gtest.h>

namespace perlune::logging {
namespace {

TEST(Logging, LevelFromEnvironment) {
  EXPECT_EQ(level_from_env(nullptr), spdlog::level::info);
  EXPECT_EQ(level_from_env("debug"), spdlog::level::debug);
  EXPECT_EQ(level_from_env("warn"), spdlog::level::warn);
  EXPECT_EQ(level_from_env("error"), spdlog::level::err);
  EXPECT_EQ(level_from_env("nonsense"), spdlog::level::info);
  EXPECT_EQ(level_from_env(""), spdlog::level::info);
}

TEST(Logging, NamedLoggersAreShared) {
  init();
  auto a = get("stay_awake");
  auto b = get("stay_awake");
  EXPECT_EQ(a.get(), b.get());
  EXPECT_EQ(a->name(), "stay_awake");
  EXPECT_NE(get("watcher").get(), a.get());
}

}  // namespace
}  // namespace perlune::logging
