/*
 * Tests the folder lookups, mostly with made-up environments so that the results do not depend on
 * who runs them. parse_user_dir gets literal texts, and user_dir runs against files in a temporary
 * folder. The last test goes through Paths and changes the real process environment.
 */
#include "host/paths.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdlib>
#include <fstream>
#include <functional>
#include <map>

#include "host/app.hpp"

namespace perlune::host::xdg {
namespace {

namespace fs = std::filesystem;

// Treats an empty value as unset, as process_env does. The map is captured by copy, so the
// returned function may outlive the argument.
Env env_of(std::map<std::string, std::string> vars) {
  return [vars](const char* name) -> std::optional<std::string> {
    auto it = vars.find(name);
    if (it == vars.end() || it->second.empty()) return std::nullopt;
    return it->second;
  };
}

TEST(UserDirsFile, ParsesValuesTheWayTheShellWould) {
  struct Case {
    const char* text;
    std::optional<fs::path> expected;
  };
  // The row with two assignments covers leading blanks, a CRLF line end and the rule that the
  // later entry wins.
  const Case cases[] = {
      {"XDG_DOWNLOAD_DIR=\"$HOME/Downloads\"\n", fs::path("/home/u/Downloads")},
      {"# comment\nXDG_DOWNLOAD_DIR=\"/data/dl\"\n", fs::path("/data/dl")},
      {"XDG_DOWNLOAD_DIR=\"$HOME/My\\\"Files\"\n", fs::path("/home/u/My\"Files")},
      {"XDG_DOWNLOAD_DIR=\"$HOME\"\n", fs::path("/home/u")},
      {"  XDG_DOWNLOAD_DIR=\"$HOME/a\"\r\nXDG_DOWNLOAD_DIR=\"$HOME/b\"\n", fs::path("/home/u/b")},
      // Relative and unquoted values are not valid entries.
      {"XDG_DOWNLOAD_DIR=\"Downloads\"\n", std::nullopt},
      {"XDG_DOWNLOAD_DIR=$HOME/Downloads\n", std::nullopt},
      {"XDG_DOWNLOAD_DIRX=\"$HOME/x\"\nXDG_DOCUMENTS_DIR=\"$HOME/Docs\"\n", std::nullopt},
      {"", std::nullopt},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(parse_user_dir(c.text, "XDG_DOWNLOAD_DIR", "/home/u"), c.expected) << c.text;
  }
}

// Gives each test a fresh root whose cfg folder serves as XDG_CONFIG_HOME.
class UserDirTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The process id keeps test processes that run side by side out of each other's files.
    root = fs::temp_directory_path() / ("perlune-paths-" + std::to_string(::getpid()));
    fs::create_directories(root / "cfg");
  }
  void TearDown() override { fs::remove_all(root); }
  fs::path root;
};

TEST_F(UserDirTest, ResolvesFromVariableThenFileThenHome) {
  // The temporary stream is closed at the end of this statement, so the text is in the file before
  // user_dir reads it.
  std::ofstream(root / "cfg" / "user-dirs.dirs") << "XDG_DOWNLOAD_DIR=\"$HOME/Fetched\"\n";
  // This folder is never created, because the lookups only build paths below it.
  const std::string home = (root / "home").string();
  const std::string cfg = (root / "cfg").string();

  auto from_file =
      user_dir(env_of({{"HOME", home}, {"XDG_CONFIG_HOME", cfg}}), "XDG_DOWNLOAD_DIR", "Downloads");
  ASSERT_TRUE(from_file) << from_file.error();
  EXPECT_EQ(*from_file, root / "home" / "Fetched");

  auto from_var =
      user_dir(env_of({{"HOME", home}, {"XDG_CONFIG_HOME", cfg}, {"XDG_DOWNLOAD_DIR", "/srv/dl"}}),
               "XDG_DOWNLOAD_DIR", "Downloads");
  ASSERT_TRUE(from_var);
  EXPECT_EQ(*from_var, fs::path("/srv/dl"));

  // The file is readable but has no entry for this key, so the fallback name is used.
  auto fallback = user_dir(env_of({{"HOME", home}, {"XDG_CONFIG_HOME", cfg}}), "XDG_DOCUMENTS_DIR",
                           "Documents");
  ASSERT_TRUE(fallback);
  EXPECT_EQ(*fallback, root / "home" / "Documents");

  // The error has to name HOME, so that the user can tell which variable is missing.
  auto no_home = user_dir(env_of({}), "XDG_DOCUMENTS_DIR", "Documents");
  ASSERT_FALSE(no_home);
  EXPECT_NE(no_home.error().find("HOME"), std::string::npos);
}

// Whatever sits at user-dirs.dirs, resolving never blocks; what is not a
// regular file of a sensible size counts as no file.
TEST_F(UserDirTest, AUserDirsFileThatIsNoPlainFileIsIgnored) {
  const fs::path file = root / "cfg" / "user-dirs.dirs";
  const std::string line = "XDG_DOWNLOAD_DIR=\"$HOME/Fetched\"\n";
  struct Case {
    const char* what;
    std::function<void()> make;
    const char* expected;
  };
  // The FIFO has no writer, so a blocking open would hang the test. The oversized file begins with
  // a valid entry; getting Downloads shows that it is refused as a whole and not cut off at the
  // limit.
  const Case cases[] = {
      {"plain file", [&] { std::ofstream(file) << line; }, "Fetched"},
      {"FIFO", [&] { ASSERT_EQ(::mkfifo(file.c_str(), 0600), 0); }, "Downloads"},
      {"folder", [&] { fs::create_directory(file); }, "Downloads"},
      {"over 64 kB", [&] { std::ofstream(file) << line << std::string(70000, '#'); }, "Downloads"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // The previous case must be cleared first, since mkfifo fails on an existing path. A path that
    // does not exist is no error for remove_all.
    fs::remove_all(file);
    c.make();
    auto dir = user_dir(
        env_of({{"HOME", (root / "home").string()}, {"XDG_CONFIG_HOME", (root / "cfg").string()}}),
        "XDG_DOWNLOAD_DIR", "Downloads");
    ASSERT_TRUE(dir) << dir.error();
    EXPECT_EQ(*dir, root / "home" / c.expected);
  }
}

// A relative XDG_CONFIG_HOME falls back to HOME, but a relative HOME has nothing behind it and is
// an error.
TEST(ConfigHome, IgnoresRelativeValues) {
  EXPECT_EQ(*config_home(env_of({{"HOME", "/h"}, {"XDG_CONFIG_HOME", "/c"}})), fs::path("/c"));
  EXPECT_EQ(*config_home(env_of({{"HOME", "/h"}, {"XDG_CONFIG_HOME", "rel"}})),
            fs::path("/h/.config"));
  EXPECT_EQ(*config_home(env_of({{"HOME", "/h"}})), fs::path("/h/.config"));
  EXPECT_FALSE(config_home(env_of({{"HOME", "relative"}})));
}

TEST(PathsResolver, AppConfigDirIsNamedAfterTheBundle) {
  ::setenv("XDG_CONFIG_HOME", "/tmp/perlune-cfg-test", 1);
  // The variable is unset again before the assertions, because a failing ASSERT leaves the test at
  // once and would let the value reach later tests.
  auto dir = Paths{"com.example.bundle"}.app_config_dir();
  ::unsetenv("XDG_CONFIG_HOME");
  ASSERT_TRUE(dir);
  EXPECT_EQ(*dir, fs::path("/tmp/perlune-cfg-test/com.example.bundle"));
  EXPECT_FALSE(Paths{}.app_config_dir());
  EXPECT_TRUE(fs::exists(Paths{}.executable_dir()));
}

}  // namespace
}  // namespace perlune::host::xdg
