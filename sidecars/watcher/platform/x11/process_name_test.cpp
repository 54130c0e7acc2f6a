#include "sidecars/watcher/platform/x11/process_name.hpp"

#include <filesystem>
#include <fstream>

#include <gtest/gtest.h>
#include <unistd.h>

namespace perlune::watcher::x11 {
namespace {

namespace fs = std::filesystem;

struct FakeProc {
  fs::path root = fs::temp_directory_path() / ("watcher-proc-" + std::to_string(getpid()));
  FakeProc() { fs::create_directories(root); }
  ~FakeProc() { fs::remove_all(root); }
  void add(int pid, const std::string& comm, const std::string& exe) {
    const fs::path dir = root / std::to_string(pid);
    fs::create_directories(dir);
    std::ofstream(dir / "comm") << comm << "\n";
    if (!exe.empty()) fs::create_symlink(exe, dir / "exe");
  }
};

TEST(ProcessName, PrefersTheFullNameWhenCommIsCut) {
  FakeProc proc;
  struct Case {
    int pid;
    const char* comm;
    const char* exe;
    const char* expected;
  };
  const Case cases[] = {
      {10, "firefox-esr", "/usr/lib/firefox-esr/firefox-esr", "firefox-esr"},
      {11, "gnome-terminal-", "/usr/libexec/gnome-terminal-server", "gnome-terminal-server"},
      // A script: comm names the script, exe the interpreter.
      {12, "meld", "/usr/bin/python3.11", "meld"},
      // Upgraded while running: the link names a deleted file.
      {13, "libreoffice-wri", "/opt/lo/libreoffice-writer (deleted)", "libreoffice-writer"},
      // Another user's process: the exe link cannot be read.
      {14, "code", "", "code"},
  };
  for (const auto& c : cases) proc.add(c.pid, c.comm, c.exe);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.comm);
    auto name = process_name(c.pid, proc.root.string());
    ASSERT_TRUE(name.ok()) << name.error();
    EXPECT_EQ(*name, c.expected);
  }
}

TEST(ProcessName, FailsForAProcessThatIsGone) {
  FakeProc proc;
  EXPECT_FALSE(process_name(99, proc.root.string()).ok());
  EXPECT_FALSE(process_name(0).ok());
  EXPECT_FALSE(process_name(-5).ok());
}

TEST(ProcessName, ReadsThisProcess) {
  auto name = process_name(getpid());
  ASSERT_TRUE(name.ok()) << name.error();
  EXPECT_EQ(*name, "watcher_tests");
}

}  // namespace
}  // namespace perlune::watcher::x11
