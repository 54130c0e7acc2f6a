#include "host/single_instance.hpp"

#include <gtest/gtest.h>

#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <cstring>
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
  const std::string deep = std::string(300000, '[') + std::string(300000, ']');
  const std::string deep_message = R"({"argv":[],"cwd":"/","extra":)" + deep + "}";
  for (const std::string& bad :
       {std::string(), std::string("[]"), std::string(R"({"argv":"x","cwd":"/"})"),
        std::string(R"({"argv":[1],"cwd":"/"})"), std::string(R"({"argv":[]})"),
        std::string(R"({"cwd":"/"})"), deep_message}) {
    EXPECT_FALSE(decode_launch_message(bad)) << bad.substr(0, 60);
  }
}

class SingleInstanceTest : public ::testing::Test {
 protected:
  using Outcome = Acquired::Outcome;
  using Clock = std::chrono::steady_clock;

  void SetUp() override {
    dir = fs::temp_directory_path() / ("perlune-si-" + std::to_string(::getpid()));
    fs::create_directories(dir);
  }
  void TearDown() override { fs::remove_all(dir); }

  // The first copy, recording what later copies hand it.
  std::unique_ptr<SingleInstance> first_copy(bool listening = true) {
    auto first = SingleInstance::acquire(dir, "app", {{"perlune"}, "/"});
    EXPECT_TRUE(first) << first.error();
    if (!first) return nullptr;
    EXPECT_EQ(first->outcome, Outcome::First);
    if (listening) {
      first->owner->listen([this](LaunchMessage msg) {
        std::lock_guard lock(m);
        received.push_back(std::move(msg));
        cv.notify_all();
      });
    }
    return std::move(first->owner);
  }

  bool wait_received(size_t n, std::chrono::milliseconds within = std::chrono::seconds(10)) {
    std::unique_lock lock(m);
    return cv.wait_for(lock, within, [&] { return received.size() >= n; });
  }

  // A client of the same user that connects and sends `text` slowly.
  int connect_raw() {
    int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    const std::string path = (dir / "app.sock").string();
    std::memcpy(addr.sun_path, path.c_str(), path.size() + 1);
    EXPECT_EQ(::connect(fd, reinterpret_cast<const sockaddr*>(&addr), sizeof addr), 0);
    return fd;
  }

  fs::path dir;
  std::mutex m;
  std::condition_variable cv;
  std::vector<LaunchMessage> received;
};

TEST_F(SingleInstanceTest, SecondCopyHandsItsArgumentsToTheFirst) {
  auto first = first_copy();
  ASSERT_NE(first, nullptr);

  const LaunchMessage second{{"perlune", "quellmark://reset?token=abc"}, "/work"};
  auto handed = SingleInstance::acquire(dir, "app", second);
  ASSERT_TRUE(handed) << handed.error();
  EXPECT_EQ(handed->outcome, Outcome::HandedOver);
  EXPECT_EQ(handed->owner, nullptr);  // the second copy does not become an owner
  ASSERT_TRUE(wait_received(1));
  EXPECT_EQ(received.front(), second);

  // Once the first copy is gone, the next start becomes the owner even
  // though a socket file may have been left behind.
  first.reset();
  auto next = SingleInstance::acquire(dir, "app", {{"perlune"}, "/"});
  ASSERT_TRUE(next) << next.error();
  EXPECT_EQ(next->outcome, Outcome::First);
  EXPECT_NE(next->owner, nullptr);
}

TEST_F(SingleInstanceTest, OwnerStartsEvenWhenAStaleSocketFileExists) {
  std::ofstream(dir / "app.sock") << "junk";
  auto first = SingleInstance::acquire(dir, "app", {{"perlune"}, "/"});
  ASSERT_TRUE(first) << first.error();
  EXPECT_EQ(first->outcome, Outcome::First);
  EXPECT_NE(first->owner, nullptr);
}

// Whatever stands in the way of the lock or the socket, a second copy never
// runs beside the first: the start fails (cannot tell) or is not the first.
TEST_F(SingleInstanceTest, ABlockedLockOrSocketNeverLetsTwoCopiesRun) {
  // A folder at the socket's name: the first copy keeps the lock and says
  // why it cannot take launches; a second copy does not run.
  fs::create_directory(dir / "app.sock");
  auto first = SingleInstance::acquire(dir, "app", {{"perlune"}, "/"});
  ASSERT_TRUE(first) << first.error();
  EXPECT_EQ(first->outcome, Outcome::First);
  EXPECT_EQ(first->reason, "later launches cannot be handed over: " + (dir / "app.sock").string() +
                               " is a folder, not a socket");
  auto second =
      SingleInstance::acquire(dir, "app", {{"perlune"}, "/"}, std::chrono::milliseconds(200));
  ASSERT_TRUE(second) << second.error();
  EXPECT_EQ(second->outcome, Outcome::NotAnswered);
  EXPECT_EQ(second->owner, nullptr);
  EXPECT_EQ(second->reason,
            (dir / "app.sock").string() + " is a folder, not the running copy's socket");
  EXPECT_TRUE(fs::is_directory(dir / "app.sock"));
  first->owner.reset();
  EXPECT_TRUE(fs::is_directory(dir / "app.sock")) << "the folder is not ours to remove";
  fs::remove(dir / "app.sock");

  // A link or a folder at the lock's name: nobody can tell, nobody runs.
  fs::remove(dir / "app.lock");
  fs::create_symlink(dir / "elsewhere", dir / "app.lock");
  for (int copy = 0; copy < 2; ++copy) {
    auto refused = SingleInstance::acquire(dir, "app", {{"perlune"}, "/"});
    ASSERT_FALSE(refused) << copy;
    EXPECT_EQ(refused.error(),
              (dir / "app.lock").string() + " is a symbolic link, not a lock file");
  }
  EXPECT_FALSE(fs::exists(dir / "elsewhere"));
  fs::remove(dir / "app.lock");
  fs::create_directory(dir / "app.lock");
  auto folder = SingleInstance::acquire(dir, "app", {{"perlune"}, "/"});
  ASSERT_FALSE(folder);
  EXPECT_NE(folder.error().find((dir / "app.lock").string()), std::string::npos) << folder.error();
}

// A copy holds the lock but the launch does not get through: the later copy
// must say so within its time, never become a second owner, never hang.
TEST_F(SingleInstanceTest, AnUnansweredHandOverIsNeverAFirstCopy) {
  struct Case {
    const char* what;
    bool listening;
    bool remove_socket;
    size_t argument_size;
    const char* reason;
  };
  const Case cases[] = {
      // The owner has no socket at all.
      {"no socket", true, true, 1, "cannot reach the running copy"},
      // The owner is stopped (kill -STOP): its socket queues but never answers.
      {"stopped owner", false, false, 1, "the running copy does not answer"},
      // Arguments the owner would refuse are not sent.
      {"arguments over 1 MiB", true, false, SingleInstance::kMaxMessage + 1,
       "the launch arguments are too long to hand to the running copy"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    auto first = first_copy(c.listening);
    ASSERT_NE(first, nullptr);
    if (c.remove_socket) fs::remove(dir / "app.sock");
    const auto started = Clock::now();
    auto second =
        SingleInstance::acquire(dir, "app", {{"perlune", std::string(c.argument_size, 'x')}, "/"},
                                std::chrono::milliseconds(600));
    ASSERT_TRUE(second) << second.error();
    EXPECT_EQ(second->outcome, Outcome::NotAnswered);
    EXPECT_EQ(second->owner, nullptr);
    EXPECT_EQ(second->reason.substr(0, std::strlen(c.reason)), c.reason) << second->reason;
    EXPECT_LT(Clock::now() - started, std::chrono::seconds(3));
    first.reset();
  }
  std::lock_guard lock(m);
  EXPECT_TRUE(received.empty());
}

TEST_F(SingleInstanceTest, TheOwnerRefusesOversizedAndMalformedMessagesAndKeepsServing) {
  auto first = first_copy();
  ASSERT_NE(first, nullptr);
  struct Case {
    std::string text;
    std::string answer;
  };
  const Case cases[] = {
      {std::string(SingleInstance::kMaxMessage + 10, '['), "too-long"},
      {"{\"argv\": 1}", "bad"},
      {std::string(100000, '['), "bad"},
  };
  for (const auto& c : cases) {
    const int fd = connect_raw();
    std::string_view rest = c.text;
    while (!rest.empty()) {
      const ssize_t n = ::send(fd, rest.data(), rest.size(), MSG_NOSIGNAL);
      if (n <= 0) break;  // the owner stopped reading at its limit
      rest.remove_prefix(static_cast<size_t>(n));
    }
    ::shutdown(fd, SHUT_WR);
    char buf[16] = {};
    const ssize_t n = ::recv(fd, buf, sizeof buf, 0);
    EXPECT_EQ(std::string(buf, n > 0 ? static_cast<size_t>(n) : 0), c.answer);
    ::close(fd);
  }
  const LaunchMessage later{{"perlune", "quellmark://x"}, "/"};
  auto handed = SingleInstance::acquire(dir, "app", later);
  ASSERT_TRUE(handed) << handed.error();
  EXPECT_EQ(handed->outcome, Outcome::HandedOver);
  ASSERT_TRUE(wait_received(1));
  EXPECT_EQ(received, std::vector<LaunchMessage>{later});
}

// A client of the same user that trickles one byte at a time holds up no
// other launch, and is dropped when its whole-message deadline passes.
TEST_F(SingleInstanceTest, ASlowClientDoesNotHoldUpARealLaunch) {
  auto first = first_copy();
  ASSERT_NE(first, nullptr);
  std::vector<int> slow;
  for (size_t i = 0; i < 3; ++i) {
    slow.push_back(connect_raw());
    ASSERT_EQ(::send(slow.back(), "{", 1, MSG_NOSIGNAL), 1);
  }
  const auto started = Clock::now();
  const LaunchMessage real{{"perlune", "quellmark://verify?token=1"}, "/"};
  auto handed = SingleInstance::acquire(dir, "app", real);
  ASSERT_TRUE(handed) << handed.error();
  EXPECT_EQ(handed->outcome, Outcome::HandedOver);
  EXPECT_LT(Clock::now() - started, std::chrono::milliseconds(1000));

  // Keep trickling: one byte per 0.5 s never resets the deadline.
  bool closed = false;
  const auto trickle_start = Clock::now();
  while (!closed && Clock::now() - trickle_start < std::chrono::seconds(6)) {
    ::usleep(500 * 1000);
    pollfd p{slow[0], POLLIN, 0};
    if (::poll(&p, 1, 0) > 0) {
      char c;
      closed = ::recv(slow[0], &c, 1, MSG_DONTWAIT) <= 0;
    }
    if (!closed) (void)::send(slow[0], " ", 1, MSG_NOSIGNAL);
  }
  EXPECT_TRUE(closed);
  EXPECT_LT(Clock::now() - trickle_start,
            SingleInstance::kClientDeadline + std::chrono::seconds(1));
  for (int fd : slow) ::close(fd);
  ASSERT_TRUE(wait_received(1));
  EXPECT_EQ(received, std::vector<LaunchMessage>{real});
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
