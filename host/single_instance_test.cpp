#include "host/single_instance.hpp"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <condition_variable>
#include <fstream>
#include <mutex>

namespace perlune::host {
namespace {

namespace fs = std::filesystem;

TEST(LaunchMessageFormat, RoundTripsAndRejectsMalformedInput) {
  LaunchMessage m{{"perlune", "quellmark://open?x=1", "ünï \"quoted\""}, "/home/u/dir"};
  auto back = decode_launch_message(encode_launch_message(m));
  ASSERT_TRUE(back) << back.error();
  EXPECT_EQ(*back, m);
  for (const char* bad : {"", "[]", R"({"argv":"x","cwd":"/"})", R"({"argv":[1],"cwd":"/"})",
                          R"({"argv":[]})", R"({"cwd":"/"})"}) {
    EXPECT_FALSE(decode_launch_message(bad)) << bad;
  }
}

class SingleInstanceTest : public ::testing::Test {
 protected:
  void SetUp() override {
    dir = fs::temp_directory_path() / ("perlune-si-" + std::to_string(::getpid()));
    fs::create_directories(dir);
  }
  void TearDown() override { fs::remove_all(dir); }
  fs::path dir;
};

TEST_F(SingleInstanceTest, SecondCopyHandsItsArgumentsToTheFirst) {
  auto first = SingleInstance::acquire(dir, "app", {{"perlune"}, "/"});
  ASSERT_TRUE(first) << first.error();
  ASSERT_NE(*first, nullptr);

  std::mutex m;
  std::condition_variable cv;
  std::vector<LaunchMessage> received;
  (*first)->listen([&](LaunchMessage msg) {
    std::lock_guard lock(m);
    received.push_back(std::move(msg));
    cv.notify_all();
  });

  const LaunchMessage second{{"perlune", "quellmark://reset?token=abc"}, "/work"};
  auto handed = SingleInstance::acquire(dir, "app", second);
  ASSERT_TRUE(handed) << handed.error();
  EXPECT_EQ(*handed, nullptr);  // the second copy does not become an owner
  {
    std::unique_lock lock(m);
    cv.wait(lock, [&] { return !received.empty(); });
    EXPECT_EQ(received.front(), second);
  }

  // Once the first copy is gone, the next start becomes the owner even
  // though a socket file may have been left behind.
  first->reset();
  auto next = SingleInstance::acquire(dir, "app", {{"perlune"}, "/"});
  ASSERT_TRUE(next) << next.error();
  EXPECT_NE(*next, nullptr);
}

TEST_F(SingleInstanceTest, OwnerStartsEvenWhenAStaleSocketFileExists) {
  std::ofstream(dir / "app.sock") << "junk";
  auto first = SingleInstance::acquire(dir, "app", {{"perlune"}, "/"});
  ASSERT_TRUE(first) << first.error();
  EXPECT_NE(*first, nullptr);
}

TEST_F(SingleInstanceTest, HandOverFailsWhenTheOwnerNeverListens) {
  // The owner holds the lock but has no socket: the later copy must not
  // hang for ever or claim success.
  auto first = SingleInstance::acquire(dir, "app", {{"perlune"}, "/"});
  ASSERT_TRUE(first);
  fs::remove(dir / "app.sock");
  auto second = SingleInstance::acquire(dir, "app", {{"perlune"}, "/"});
  EXPECT_FALSE(second);
}

TEST(SingleInstanceDir, FallbackFolderIsPrivate) {
  const char* saved = std::getenv("XDG_RUNTIME_DIR");
  std::string keep = saved ? saved : "";
  ::unsetenv("XDG_RUNTIME_DIR");
  auto tmp = fs::temp_directory_path() / ("perlune-sid-" + std::to_string(::getpid()));
  fs::create_directories(tmp);
  ::setenv("TMPDIR", tmp.c_str(), 1);
  auto dir = single_instance_dir();
  ASSERT_TRUE(dir) << dir.error();
  struct stat st {};
  ASSERT_EQ(::stat(dir->c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u);
  // A folder that others can write is refused.
  ::chmod(dir->c_str(), 0777);
  EXPECT_FALSE(single_instance_dir());
  ::unsetenv("TMPDIR");
  if (!keep.empty()) ::setenv("XDG_RUNTIME_DIR", keep.c_str(), 1);
  fs::remove_all(tmp);
}

}  // namespace
}  // namespace perlune::host
