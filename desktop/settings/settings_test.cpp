/*
 * Checks the settings readers and writers against real files in a throwaway directory. The tests
 * share the TempConfig fixture, which supplies a ConfigDir and lets a test put raw text at a
 * settings name, then look at the content and permission bits a writer left. The reading tests
 * cover precedence between file, environment and build default, strict parsing, and names held by
 * something other than a small regular file. The writing tests cover exact text, modes, whole
 * replacement and the errors of failing steps.
 */
#include "desktop/settings/settings.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/types.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <string>

#include "desktop/config/build_settings.hpp"

namespace perlune::settings {
namespace {
namespace fs = std::filesystem;

// Gives each test its own root_ with the configuration directory dir_ below it. Files planted
// directly in root_ are therefore outside the directory under test but still removed with it.
class TempConfig : public ::testing::Test {
 protected:
  // The process id and test name keep parallel runs apart. dir_ is only named here, not created,
  // so a test starts with no configuration directory. Both variables are cleared because a value
  // from the developer's shell would change what read_api_config answers.
  void SetUp() override {
    root_ = fs::temp_directory_path() /
            ("perlune-settings-" + std::to_string(::getpid()) + "-" +
             ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(root_);
    dir_ = root_ / "com.orvantis.quellmark";
    ::unsetenv("BACKEND_URL");
    ::unsetenv("API_KEY");
  }
  void TearDown() override {
    fs::remove_all(root_);
    ::unsetenv("BACKEND_URL");
    ::unsetenv("API_KEY");
  }
  ConfigDir dir() const { return dir_; }
  // Writes straight to the file, bypassing the writers under test, so that invalid text can be
  // planted too.
  void put(const char* name, const std::string& text) {
    fs::create_directories(dir_);
    std::ofstream(dir_ / name, std::ios::binary) << text;
  }
  std::string content(const char* name) {
    std::ifstream in(dir_ / name, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), {}};
  }
  // Follows links and keeps only the nine permission bits, so the result compares directly with
  // values such as 0600.
  mode_t mode(const char* name) {
    struct stat st {};
    EXPECT_EQ(::stat((dir_ / name).c_str(), &st), 0);
    return st.st_mode & 0777;
  }
  fs::path root_;
  fs::path dir_;
};

// One row of inputs and the expected result. An absent optional means no file or an unset
// variable, which differs from one that is present but empty.
struct ApiCase {
  const char* label;
  std::optional<std::string> file;
  std::optional<std::string> backend_url;
  std::optional<std::string> api_key;
  std::string want_url;
  std::string want_key;
};

TEST_F(TempConfig, ApiConfigPrecedence) {
  const std::string prod = build::kProductionApiOrigin;
  // A file counts as a whole or not at all: with a null base_url the valid key "k" is dropped as
  // well, so the key comes from API_KEY. The two variables rank differently: a non-empty
  // BACKEND_URL beats the file, while API_KEY only fills in for a missing or empty file key.
  const ApiCase cases[] = {
      {"nothing", std::nullopt, std::nullopt, std::nullopt, prod, ""},
      {"file url only", R"({"base_url":"https://a.example"})", std::nullopt, std::nullopt,
       "https://a.example", ""},
      {"env beats file", R"({"base_url":"https://a.example"})", "http://env:1", std::nullopt,
       "http://env:1", ""},
      {"empty env ignored", R"({"base_url":"https://a.example"})", "", std::nullopt,
       "https://a.example", ""},
      {"null url voids file", R"({"base_url":null,"api_key":"k"})", std::nullopt, "envkey", prod,
       "envkey"},
      {"file key kept over env", R"({"api_key":"filekey"})", std::nullopt, "envkey", prod,
       "filekey"},
      {"empty file key takes env", R"({"api_key":""})", std::nullopt, "envkey", prod, "envkey"},
      {"empty env key", std::nullopt, std::nullopt, "", prod, ""},
      {"address used as written", R"({"base_url":"http://h:8000/"})", std::nullopt, std::nullopt,
       "http://h:8000/", ""},
      {"unknown members ignored", R"({"x":1,"base_url":"u"})", std::nullopt, std::nullopt, "u", ""},
      {"trailing text voids file", R"({"base_url":"u"} x)", std::nullopt, std::nullopt, prod, ""},
      {"duplicate voids file", R"({"base_url":"u","base_url":"v"})", std::nullopt, std::nullopt,
       prod, ""},
  };
  for (const auto& c : cases) {
    // Clears the file of the previous row, which would otherwise still answer for rows that have
    // none.
    fs::remove_all(dir_);
    if (c.file) put(kConfigFile, *c.file);
    if (c.backend_url)
      ::setenv("BACKEND_URL", c.backend_url->c_str(), 1);
    else
      ::unsetenv("BACKEND_URL");
    if (c.api_key)
      ::setenv("API_KEY", c.api_key->c_str(), 1);
    else
      ::unsetenv("API_KEY");
    const ApiConfig got = read_api_config(dir());
    EXPECT_EQ(got.base_url, c.want_url) << c.label;
    EXPECT_EQ(got.api_key, c.want_key) << c.label;
  }
}

TEST_F(TempConfig, ApiConfigWithUnresolvableDirectoryFallsBack) {
  ::setenv("API_KEY", "k", 1);
  // The ConfigDir holds an error instead of a path, so no file is tried and the environment and
  // build default still apply.
  const ApiConfig got = read_api_config(ConfigDir(fail("no home directory")));
  EXPECT_EQ(got.base_url, build::kProductionApiOrigin);
  EXPECT_EQ(got.api_key, "k");
}

TEST_F(TempConfig, StrictReadingTurnsInvalidFilesIntoDefaults) {
  struct Case {
    const char* text;
    bool enabled;
    const char* token;
  };
  // Each text is put in both files, so a row shows how two readers treat the same document. A
  // member of the wrong type or a repeated name counts as off or no token, and a repeat inside a
  // nested object voids the outer one too.
  const Case cases[] = {
      {R"({"enabled":true})", true, ""},
      {R"(  {"enabled":true}  )", true, ""},
      {R"({"enabled":"true"})", false, ""},
      {R"({"enabled":null})", false, ""},
      {R"({"enabled":true,"enabled":true})", false, ""},
      {R"({"enabled":true}{})", false, ""},
      {R"({"enabled":true)", false, ""},
      {"[true]", false, ""},
      {"", false, ""},
      {R"({"refresh_token":"abc"})", false, "abc"},
      {R"({"refresh_token":7})", false, ""},
      {R"({"refresh_token":"abc","nested":{"a":1,"a":2}})", false, ""},
  };
  for (const auto& c : cases) {
    put(kMonitoringFile, c.text);
    put(kCredsFile, c.text);
    EXPECT_EQ(read_monitoring_enabled(dir()), c.enabled) << c.text;
    EXPECT_EQ(read_watcher_creds(dir()).refresh_token, c.token) << c.text;
  }
}

// Whatever sits at a settings file's name, reading it neither blocks nor
// loads more than a settings file's size; what is refused reads as missing.
TEST_F(TempConfig, OnlyRegularFilesOfSettingsSizeAreRead) {
  // Serves as both the monitoring and the credentials file. It has no base_url, so read_api_config
  // answers the build default whether the file is read or refused.
  const std::string valid = R"({"enabled":true,"refresh_token":"t"})";
  struct Case {
    const char* what;
    std::function<void(const fs::path&)> make;
    bool read;
  };
  const Case cases[] = {
      {"regular file", [&](const fs::path& p) { std::ofstream(p) << valid; }, true},
      {"regular file at the size limit",
       [&](const fs::path& p) {
         // Pads the 36 bytes of JSON with 262108 spaces to exactly 262144, the largest size
         // accepted. Trailing blanks are valid, so the flag and token are still found.
         std::ofstream(p) << valid << std::string(kMaxFileSize - valid.size(), ' ');
       },
       true},
      {"FIFO", [](const fs::path& p) { ASSERT_EQ(::mkfifo(p.c_str(), 0600), 0); }, false},
      {"directory", [](const fs::path& p) { fs::create_directory(p); }, false},
      {"over the size limit",
       [&](const fs::path& p) {
         // One space more than the limit, with the JSON itself still valid, so only the size can
         // cause the refusal.
         std::ofstream(p) << valid << std::string(kMaxFileSize - valid.size() + 1, ' ');
       },
       false},
      {"20 MB of [", [](const fs::path& p) { std::ofstream(p) << std::string(20 << 20, '['); },
       false},
      {"symbolic link to a valid file",
       [&](const fs::path& p) {
         std::ofstream(root_ / "elsewhere.json") << valid;
         fs::create_symlink(root_ / "elsewhere.json", p);
       },
       false},
      {"symbolic link to a FIFO",
       [&](const fs::path& p) {
         ASSERT_EQ(::mkfifo((root_ / "fifo").c_str(), 0600), 0);
         fs::create_symlink(root_ / "fifo", p);
       },
       false},
      {"dangling symbolic link",
       [&](const fs::path& p) { fs::create_symlink(root_ / "nowhere", p); }, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    fs::remove_all(root_);
    fs::create_directories(dir_);
    for (const char* name : {kMonitoringFile, kCredsFile, kConfigFile}) {
      // make runs once per settings name, and creating the same FIFO a second time would fail, so
      // the files it places in root_ are removed first.
      fs::remove_all(root_ / "elsewhere.json");
      fs::remove_all(root_ / "fifo");
      c.make(dir_ / name);
    }
    EXPECT_EQ(read_monitoring_enabled(dir()), c.read);
    EXPECT_EQ(read_watcher_creds(dir()).refresh_token, c.read ? "t" : "");
    EXPECT_EQ(read_api_config(dir()).base_url, build::kProductionApiOrigin);
    // Calls the shared reader directly, since the readers above hide the difference between a
    // refused file and one without the member.
    auto text = read_text_file(dir_ / kMonitoringFile);
    EXPECT_EQ(text.ok(), c.read);
  }
}

TEST_F(TempConfig, ReadersDoNotCreateTheDirectory) {
  EXPECT_FALSE(read_monitoring_enabled(dir()));
  EXPECT_EQ(read_watcher_creds(dir()).refresh_token, "");
  (void)read_api_config(dir());
  // Reading must leave no trace on disk; only a write creates the directory.
  EXPECT_FALSE(fs::exists(dir_));
}

TEST_F(TempConfig, WritersUseTheExactCompactForm) {
  ASSERT_TRUE(write_monitoring_enabled(dir(), true).ok());
  EXPECT_EQ(content(kMonitoringFile), R"({"enabled":true})");
  ASSERT_TRUE(write_monitoring_enabled(dir(), false).ok());
  EXPECT_EQ(content(kMonitoringFile), R"({"enabled":false})");
  // The quote and backslash must be escaped in the file and come back unchanged when read.
  ASSERT_TRUE(write_watcher_refresh_token(dir(), "a\"b\\c").ok());
  EXPECT_EQ(content(kCredsFile), R"({"refresh_token":"a\"b\\c"})");
  EXPECT_EQ(read_watcher_creds(dir()).refresh_token, "a\"b\\c");
}

TEST_F(TempConfig, EmptyTokenIsStoredAndReadsAsNoToken) {
  ASSERT_TRUE(write_watcher_refresh_token(dir(), "").ok());
  EXPECT_EQ(content(kCredsFile), R"({"refresh_token":""})");
  EXPECT_EQ(read_watcher_creds(dir()).refresh_token, "");
}

TEST_F(TempConfig, CredentialsFileIsOwnerOnly) {
  ::umask(022);
  ASSERT_TRUE(write_watcher_refresh_token(dir(), "t1").ok());
  EXPECT_EQ(mode(kCredsFile), 0600u);
  // Loosens the old file on purpose: the next write must bring back 0600 rather than inherit the
  // mode of the file it replaces.
  ASSERT_EQ(::chmod((dir_ / kCredsFile).c_str(), 0644), 0);
  ASSERT_TRUE(write_watcher_refresh_token(dir(), "t2").ok());
  EXPECT_EQ(mode(kCredsFile), 0600u);
  ASSERT_TRUE(write_monitoring_enabled(dir(), true).ok());
  // The ordinary writer asks for 0666 and the mask 022 takes away the write bits of group and
  // others, leaving 0644.
  EXPECT_EQ(mode(kMonitoringFile), 0644u);
}

// A write replaces the name whole: whatever was planted there (a link to
// another file, a FIFO) is replaced, never followed or opened, and no
// temporary file is left behind.
TEST_F(TempConfig, WritesReplaceWhatSitsAtTheNameAndNeverFollowIt) {
  ::umask(022);
  struct Case {
    const char* what;
    std::function<void(const fs::path&)> plant;
  };
  // Lies outside root_, so clearing the fixture between cases does not remove it and the test
  // deletes it at the end.
  const fs::path outside =
      fs::temp_directory_path() / ("perlune-settings-outside-" + std::to_string(::getpid()));
  const Case cases[] = {
      {"nothing", [](const fs::path&) {}},
      {"old file", [](const fs::path& p) { std::ofstream(p) << "old"; }},
      {"symbolic link to a file elsewhere",
       [&](const fs::path& p) { fs::create_symlink(outside, p); }},
      {"dangling symbolic link",
       [&](const fs::path& p) { fs::create_symlink(root_ / "nowhere", p); }},
      {"FIFO", [](const fs::path& p) { ASSERT_EQ(::mkfifo(p.c_str(), 0600), 0); }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    fs::remove_all(root_);
    fs::create_directories(dir_);
    // Known content and mode, checked again after the writes: writing through the link would
    // change the text, and setting the mode through it would turn 0644 into 0600.
    std::ofstream(outside) << "keep";
    ASSERT_EQ(::chmod(outside.c_str(), 0644), 0);
    c.plant(dir_ / kMonitoringFile);
    c.plant(dir_ / kCredsFile);

    ASSERT_TRUE(write_monitoring_enabled(dir(), true).ok());
    ASSERT_TRUE(write_watcher_refresh_token(dir(), "secret").ok());
    for (const char* name : {kMonitoringFile, kCredsFile}) {
      // symlink_status looks at the name itself, so a link left in place fails even if it points
      // to a regular file.
      EXPECT_TRUE(fs::is_regular_file(fs::symlink_status(dir_ / name))) << name;
    }
    EXPECT_EQ(content(kMonitoringFile), R"({"enabled":true})");
    EXPECT_EQ(content(kCredsFile), R"({"refresh_token":"secret"})");
    EXPECT_EQ(mode(kMonitoringFile), 0644u);
    EXPECT_EQ(mode(kCredsFile), 0600u);
    std::ifstream kept(outside);
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(kept), {}), "keep");
    struct stat st {};
    ASSERT_EQ(::stat(outside.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0644u);
    // Opening the dangling link for creation would have made its target.
    EXPECT_FALSE(fs::exists(root_ / "nowhere"));
    size_t files = 0;
    for (const auto& entry : fs::directory_iterator(dir_)) {
      (void)entry;
      ++files;
    }
    EXPECT_EQ(files, 2u);  // no temporary file left
  }
  fs::remove(outside);

  // A folder at the name cannot be replaced: the write fails and leaves
  // nothing behind.
  fs::remove_all(root_);
  // A regular file cannot be renamed over a directory, so the failure comes at the last step, when
  // the temporary file is already written and has to be removed.
  fs::create_directories(dir_ / kMonitoringFile);
  auto result = write_monitoring_enabled(dir(), true);
  ASSERT_FALSE(result.ok());
  EXPECT_FALSE(result.error().empty());
  size_t files = 0;
  for (const auto& entry : fs::directory_iterator(dir_)) {
    (void)entry;
    ++files;
  }
  // The one entry is the folder itself.
  EXPECT_EQ(files, 1u);
}

TEST_F(TempConfig, RemovingTheTokenTwiceSucceeds) {
  ASSERT_TRUE(write_watcher_refresh_token(dir(), "t").ok());
  EXPECT_TRUE(remove_watcher_refresh_token(dir()).ok());
  EXPECT_FALSE(fs::exists(dir_ / kCredsFile));
  EXPECT_TRUE(remove_watcher_refresh_token(dir()).ok());
  // With the whole directory gone there is still nothing to remove, which counts as success.
  fs::remove_all(dir_);
  EXPECT_TRUE(remove_watcher_refresh_token(dir()).ok());
  EXPECT_FALSE(fs::exists(dir_));  // removal never creates the directory
}

TEST_F(TempConfig, WriterFailuresAnswerTheFailingStep) {
  // The resolver's own message must come through unchanged from both writers and from the removal.
  auto unresolved = ConfigDir(fail("no configuration directory"));
  EXPECT_EQ(write_monitoring_enabled(unresolved, true).error(), "no configuration directory");
  EXPECT_EQ(write_watcher_refresh_token(unresolved, "t").error(), "no configuration directory");
  EXPECT_EQ(remove_watcher_refresh_token(unresolved).error(), "no configuration directory");

  // A plain file where the directory should be: creating it fails.
  fs::create_directories(root_);
  std::ofstream(root_ / "blocker") << "x";
  // The parent of "sub" is a regular file, so the directory cannot be created. The message comes
  // from the system, so the test only asks that there is one.
  auto blocked = ConfigDir(root_ / "blocker" / "sub");
  auto result = write_monitoring_enabled(blocked, true);
  ASSERT_FALSE(result.ok());
  EXPECT_FALSE(result.error().empty());
}

}  // namespace
}  // namespace perlune::settings
