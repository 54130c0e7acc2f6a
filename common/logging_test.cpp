/*
 * Tests how level settings reach loggers and that a name maps to one logger. Loggers and levels
 * live in spdlog's process-wide registry, so what one case sets is still there for the next.
 */
#include "common/logging.hpp"

#include <gtest/gtest.h>

namespace perlune::logging {
namespace {

// Covers bare values only; empty and unknown ones both end at info.
TEST(Logging, LevelFromEnvironment) {
  EXPECT_EQ(level_from_env(nullptr), spdlog::level::info);
  EXPECT_EQ(level_from_env("debug"), spdlog::level::debug);
  EXPECT_EQ(level_from_env("warn"), spdlog::level::warn);
  EXPECT_EQ(level_from_env("error"), spdlog::level::err);
  EXPECT_EQ(level_from_env("nonsense"), spdlog::level::info);
  EXPECT_EQ(level_from_env(""), spdlog::level::info);
}

TEST(Logging, LevelsPerLoggerFromTheEnvironmentForm) {
  struct Case {
    const char* value;
    spdlog::level::level_enum other;    // any logger not named in the value
    spdlog::level::level_enum updates;  // perlune::services::updates
  };
  using L = spdlog::level::level_enum;
  // Spaces around names and levels are ignored. An unknown level for a named logger leaves it at
  // the default, so the updates logger follows "debug" in that case.
  const Case cases[] = {
      {nullptr, L::info, L::info},
      {"", L::info, L::info},
      {"debug", L::debug, L::debug},
      {"warning", L::warn, L::warn},
      {"info,perlune::services::updates=debug", L::info, L::debug},
      {"warn, perlune::services::updates = trace", L::warn, L::trace},
      {"perlune::services::updates=error", L::info, L::err},
      {"nonsense", L::info, L::info},
      {"debug,perlune::services::updates=nonsense", L::debug, L::debug},
      {"off", L::off, L::off},
  };
  for (const auto& c : cases) {
    // Stands in for a null value in messages, and differs for each case, so the "after" name below
    // gets a new logger every time.
    const std::string shown = c.value ? c.value : "(unset)";
    // Loggers made before the value is applied and after it both follow it.
    auto before = get("logging_test.before");
    // From the second case on, `before` is the logger registered earlier, so each value must
    // replace the level the last one left.
    apply_levels(c.value);
    auto updates = get("perlune::services::updates");
    EXPECT_EQ(before->level(), c.other) << shown;
    EXPECT_EQ(get("logging_test.after." + shown)->level(), c.other) << shown;
    EXPECT_EQ(updates->level(), c.updates) << shown;
  }
  // The last case turned every logger off; this puts them back to info for whatever runs next.
  apply_levels(nullptr);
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
