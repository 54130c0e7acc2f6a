/*
 * Runs archives through install_bundle against a real bundle folder in a temporary directory, then
 * reads the disk back: either the new tree is in place, or the old one is untouched. Fixture tests
 * start from the same old bundle and list its parent folder, so anything an install leaves behind
 * shows up as an extra name. The swap by renames is also driven directly, with a rename that fails
 * on demand, to reach states a real disk seldom gives. The path and link checks behind unpacking
 * are tried last, on plain strings without touching the disk.
 */
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <fstream>
#include <sstream>

#include <gtest/gtest.h>

#include "host/updater/archive_unpack.hpp"
#include "host/updater/bundle_swap.hpp"
#include "host/updater/updater_test_support.hpp"
#include "tests/support/files.hpp"

namespace perlune::updater {
namespace {

namespace fs = std::filesystem;
using testing::Entry;
using testing::make_archive;
using testing::TempDir;

using test_support::read_file;

void write_text(const fs::path& p, const std::string& text) { std::ofstream(p) << text; }

// Sorted because directory_iterator gives names in no fixed order. Dot names are included, so
// hidden update folders are seen too.
std::vector<std::string> listing(const fs::path& dir) {
  std::vector<std::string> names;
  for (const auto& e : fs::directory_iterator(dir)) names.push_back(e.path().filename().string());
  std::sort(names.begin(), names.end());
  return names;
}

// The bundle folder and the program in it are both called "perlune", so a clean parent folder
// lists as exactly {"perlune"}.
class Install : public ::testing::Test {
 protected:
  void SetUp() override {
    fs::create_directories(bundle);
    write_text(bundle / "perlune", "old perlune");
    fs::permissions(bundle / "perlune", fs::perms(0755));
    // The new archives lack this file, so its absence after an install shows that the tree was
    // replaced and not merged into the old one.
    write_text(bundle / "old-only", "gone after the update");
  }

  void expect_old_bundle_untouched() { expect_old_bundle_untouched_beside({}); }
  // The old bundle as it was, with only `others` beside it.
  void expect_old_bundle_untouched_beside(std::vector<std::string> others) {
    EXPECT_EQ(read_file(bundle / "perlune"), "old perlune");
    EXPECT_TRUE(fs::exists(bundle / "old-only"));
    // `others` is taken by value, so it can be extended and sorted into the order that listing()
    // returns.
    others.push_back("perlune");
    std::sort(others.begin(), others.end());
    EXPECT_EQ(listing(dir.path()), others);
  }

  TempDir dir;
  // Must stay declared after `dir`: members are initialized in declaration order, and this one
  // calls dir.path().
  fs::path bundle = dir.path() / "perlune";
};

TEST_F(Install, SwapsTheNewTreeInAndRemovesTheOld) {
  for (const auto method : {SwapMethod::Exchange, SwapMethod::Rename}) {
    auto done = install_bundle(testing::bundle_archive("2.5.0"), bundle, method);
    ASSERT_TRUE(done.ok()) << done.error();
    EXPECT_EQ(read_file(bundle / "perlune"), "#!/bin/sh\necho Perlune 2.5.0\n");
    EXPECT_EQ(read_file(bundle / "icons/32x32.png"), "png");
    EXPECT_FALSE(fs::exists(bundle / "old-only"));
    EXPECT_EQ(fs::status(bundle / "perlune").permissions() & fs::perms::all, fs::perms(0755));
    EXPECT_EQ(fs::status(bundle / "icons/32x32.png").permissions() & fs::perms::all,
              fs::perms(0644));
    // Nothing is left beside the bundle.
    EXPECT_EQ(listing(dir.path()), std::vector<std::string>{"perlune"});
    // The second method replaces the tree the first one installed. Without this file, its check
    // that old-only is gone would pass whatever it did.
    write_text(bundle / "old-only", "again");
  }
}

TEST_F(Install, KeepsLinksWithinTheTreeAndDropsSetIdBits) {
  // A symlink's target is read from the link's own folder ("real.so" inside lib), a hard link's
  // from the root of the tree ("lib/real.so"). "current" passes through "..", but
  // lib/../lib/real.so never climbs above the root, so it is kept.
  auto done = install_bundle(make_archive({{"perlune", "exe", 04755},
                                           {"lib/", "", 0755, Entry::Dir},
                                           {"lib/real.so", "so", 0644},
                                           {"lib/alias.so", "real.so", 0777, Entry::Symlink},
                                           {"current", "lib/../lib/real.so", 0777, Entry::Symlink},
                                           {"lib/hard.so", "lib/real.so", 0644, Entry::Hardlink}}),
                             bundle);
  ASSERT_TRUE(done.ok()) << done.error();
  EXPECT_EQ(read_file(bundle / "lib/alias.so"), "so");
  EXPECT_EQ(read_file(bundle / "current"), "so");
  EXPECT_EQ(read_file(bundle / "lib/hard.so"), "so");
  // perms::mask covers 07777 where perms::all covers only 0777, so a surviving set-user-ID bit
  // (04000) would fail here.
  EXPECT_EQ(fs::status(bundle / "perlune").permissions() & fs::perms::mask, fs::perms(0755));
}

TEST_F(Install, RemovesStaleFoldersOfAnInterruptedInstall) {
  fs::create_directories(dir.path() / ".perlune.update-deadbeef/icons");
  write_text(dir.path() / ".perlune.update-deadbeef/perlune", "half");
  // Shares the start ".perlune." with the stale folder but not "update-", so a cleanup that
  // matched too broadly would delete it.
  write_text(dir.path() / ".perlune.keep", "not ours");
  ASSERT_TRUE(install_bundle(testing::bundle_archive("2.5.0"), bundle).ok());
  EXPECT_EQ(listing(dir.path()), (std::vector<std::string>{".perlune.keep", "perlune"}));
}

TEST_F(Install, RefusedArchivesLeaveTheOldBundleUntouched) {
  struct Case {
    const char* name;
    std::vector<std::uint8_t> archive;
  };
  // A valid program goes with the bad entries, so those archives cannot be refused merely for
  // lacking one.
  const auto exe = Entry{"perlune", "exe", 0755};
  // In the link chain, sub/up leads from sub to the root, and the further ".." in "out" leaves it.
  // In the later-link case, a/b/../.. goes down two and up two while "a" is a plain name. Once "a"
  // links to ".", a/b is just b, one level deep, and the second ".." leaves the tree. That verdict
  // therefore depends on links which come after "out" in the archive.
  const Case cases[] = {
      {"parent path", make_archive({exe, {"../x", "evil"}})},
      {"nested parent path", make_archive({exe, {"icons/../../x", "evil"}})},
      {"absolute path", make_archive({exe, {(dir.path() / "evil").string(), "evil"}})},
      {"no perlune", make_archive({{"watcher", "w", 0755}})},
      {"perlune not executable", make_archive({{"perlune", "exe", 0644}})},
      {"perlune a folder", make_archive({{"perlune/", "", 0755, Entry::Dir}})},
      {"perlune a link",
       make_archive({{"real", "x", 0755}, {"perlune", "real", 0777, Entry::Symlink}})},
      {"link outside", make_archive({exe, {"etc", "../../etc", 0777, Entry::Symlink}})},
      {"absolute link", make_archive({exe, {"etc", "/etc", 0777, Entry::Symlink}})},
      {"write through link",
       make_archive({exe, {"out", "..", 0777, Entry::Symlink}, {"out/escaped", "evil"}})},
      {"hard link outside", make_archive({exe, {"h", "../../etc/passwd", 0644, Entry::Hardlink}})},
      // Each link looks inside on its own; followed through the others, it leads out.
      {"link chain",
       make_archive({exe,
                     {"sub/", "", 0755, Entry::Dir},
                     {"sub/up", "..", 0777, Entry::Symlink},
                     {"out", "sub/up/..", 0777, Entry::Symlink}})},
      {"link turned outward by a later one",
       make_archive({exe,
                     {"b/", "", 0755, Entry::Dir},
                     {"out", "a/b/../..", 0777, Entry::Symlink},
                     {"a", ".", 0777, Entry::Symlink}})},
      {"link loop",
       make_archive({exe, {"x", "y", 0777, Entry::Symlink}, {"y", "x", 0777, Entry::Symlink}})},
      {"hard link through links",
       make_archive({exe,
                     {"b/", "", 0755, Entry::Dir},
                     {"out", "a/b/../..", 0777, Entry::Symlink},
                     {"a", ".", 0777, Entry::Symlink},
                     {"h", "out/etc/passwd", 0644, Entry::Hardlink}})},
      {"not an archive", std::vector<std::uint8_t>{'n', 'o', 'p', 'e'}},
      {"truncated",
       [] {
         auto a = testing::bundle_archive("2.5.0");
         a.resize(a.size() / 2);
         return a;
       }()},
  };
  for (const auto& c : cases) {
    auto done = install_bundle(c.archive, bundle);
    EXPECT_FALSE(done.ok()) << c.name;
    EXPECT_TRUE(done.error().starts_with("cannot install the update: ")) << done.error();
    // Checked after each case because they share one bundle: damage is reported beside the archive
    // that caused it.
    expect_old_bundle_untouched();
  }
  // Where the absolute path would land, and below it, where a climb out of a folder beside the
  // bundle would.
  EXPECT_FALSE(fs::exists(dir.path() / "evil"));
  EXPECT_FALSE(fs::exists(dir.path() / "x"));
}

TEST_F(Install, ASwapThatFailsHalfwayPutsTheOldBundleBack) {
  const fs::path fresh = dir.path() / ".perlune.update-fresh";
  const fs::path aside = dir.path() / ".perlune.update-aside";
  // Made once for the whole loop: a failed swap leaves it where it is, so the next case can use it
  // again.
  fs::create_directory(fresh);
  write_text(fresh / "perlune", "new perlune");
  struct Case {
    const char* name;
    int fail_from;  // the first rename (counting from 1) that fails
    std::string error;
    bool bundle_back;
  };
  // The swap renames bundle to aside (1), then fresh to bundle (2), and if that fails, aside back
  // to bundle (3). With fail_from 2, call 3 succeeds in the first case and fails in the second, as
  // back_fails covers later calls. With fail_from 1 nothing has moved, so there is nothing to put
  // back.
  const Case cases[] = {
      {"the update cannot move in", 2, "moving the update into place: Invalid cross-device link",
       true},
      {"nor can the old bundle move back", 2,
       "moving the update into place failed (Invalid cross-device link) and the installed bundle "
       "could not be put back: Invalid cross-device link; it is at " +
           aside.string(),
       false},
      {"the old bundle cannot move aside", 1,
       "moving the installed bundle aside: Invalid cross-device link", true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    int calls = 0;
    const bool back_fails = !c.bundle_back;
    auto rename = [&](const char* from, const char* to) {
      ++calls;
      const bool fails = calls == c.fail_from || (back_fails && calls > c.fail_from);
      if (fails) {
        // The expected messages end in the system's text for EXDEV, so errno has to be set as the
        // real call would set it.
        errno = EXDEV;
        return -1;
      }
      // Calls that should succeed really move the folders, so the checks below see true disk
      // state. The :: is needed to reach the system call past the lambda's own name.
      return ::rename(from, to);
    };
    auto swapped = swap_by_rename(fresh, bundle, aside, rename);
    ASSERT_FALSE(swapped.ok());
    EXPECT_EQ(swapped.error(), c.error);
    EXPECT_EQ(read_file(fresh / "perlune"), "new perlune") << "the update is left to clean up";
    if (c.bundle_back) {
      expect_old_bundle_untouched_beside({fresh.filename().string()});
      EXPECT_FALSE(fs::exists(aside));
    } else {
      EXPECT_EQ(read_file(aside / "perlune"), "old perlune");
      // The next case needs the bundle at its usual place again.
      fs::rename(aside, bundle);
    }
  }
}

// Runs the install as an unprivileged user: as this user when not root, else
// in a child process that has dropped to "nobody".
std::string install_without_rights(const fs::path& bundle) {
  const auto archive = testing::bundle_archive("2.5.0");
  // Permission bits do not hold root back, so as root the install would succeed and the refusal
  // could not be seen.
  if (geteuid() != 0) {
    auto done = install_bundle(archive, bundle);
    return done.ok() ? "installed" : done.error();
  }
  // The child works on a copy of this memory, so its answer has to come back through a pipe.
  int fds[2];
  if (pipe(fds) != 0) return "pipe failed";
  const pid_t child = fork();
  if (child == 0) {
    close(fds[0]);
    std::string answer = "could not drop privileges";
    // The group goes first: once the user is no longer root, setgid would be refused.
    if (setgid(65534) == 0 && setuid(65534) == 0) {
      auto done = install_bundle(archive, bundle);
      answer = done.ok() ? "installed" : done.error();
    }
    (void)!write(fds[1], answer.data(), answer.size());
    // Leaves without running exit handlers or returning into the test runner, which would
    // otherwise carry on in two processes.
    _exit(0);
  }
  // While this process holds a write end, read() never reports the end of the pipe and the loop
  // below would hang.
  close(fds[1]);
  std::string answer;
  char buf[512];
  ssize_t n = 0;
  while ((n = read(fds[0], buf, sizeof buf)) > 0) answer.append(buf, static_cast<std::size_t>(n));
  close(fds[0]);
  waitpid(child, nullptr, 0);
  return answer;
}

TEST_F(Install, UnwritableBundleIsLeftToThePackageManager) {
  // Others may enter but not write, as in a system-wide install.
  fs::permissions(dir.path(), fs::perms(0755));
  // An owner may write to a 0755 folder, so a normal user has to drop the write bit. As root the
  // folder belongs to root, and 0755 already shuts "nobody" out.
  if (geteuid() != 0) fs::permissions(dir.path(), fs::perms(0555));
  const auto answer = install_without_rights(bundle);
  // Restored before the checks, since removing entries from the folder later needs write
  // permission on it.
  fs::permissions(dir.path(), fs::perms(0755));
  EXPECT_EQ(answer, "cannot install the update: " + bundle.string() +
                        " is not writable by this user; update Perlune with the system's "
                        "package manager");
  expect_old_bundle_untouched();
}

TEST_F(Install, MissingBundleIsAnError) {
  EXPECT_FALSE(install_bundle(testing::bundle_archive("2.5.0"), dir.path() / "absent").ok());
  EXPECT_FALSE(install_bundle(testing::bundle_archive("2.5.0"), "/").ok());
}

TEST_F(Install, BundleMayBeNamedWithATrailingSlash) {
  // With a trailing slash, a path's filename() is empty and its parent_path() is the bundle
  // itself, so an install must not take the name or the parent folder from it as given.
  ASSERT_TRUE(install_bundle(testing::bundle_archive("2.5.0"), bundle.string() + "/").ok());
  EXPECT_EQ(read_file(bundle / "perlune"), "#!/bin/sh\necho Perlune 2.5.0\n");
  EXPECT_EQ(listing(dir.path()), std::vector<std::string>{"perlune"});
}

TEST(EntryPaths, AreKeptInsideTheDestination) {
  struct Case {
    const char* path;
    const char* normal;  // nullptr: refused
  };
  // "." and empty parts are dropped, so "./" becomes "", the destination itself, while an empty
  // input is refused. A ".." is refused even where it would stay inside, as in "a/..".
  const Case cases[] = {{"perlune", "perlune"},
                        {"./perlune", "perlune"},
                        {"a//b/./c", "a/b/c"},
                        {"./", ""},
                        {".", ""},
                        {"a/b/", "a/b"},
                        {"", nullptr},
                        {"/etc/passwd", nullptr},
                        {"../x", nullptr},
                        {"a/../../x", nullptr},
                        {"a/..", nullptr},
                        {"..", nullptr}};
  for (const auto& c : cases) {
    auto r = safe_entry_path(c.path);
    if (c.normal) {
      ASSERT_TRUE(r.ok()) << c.path;
      EXPECT_EQ(*r, c.normal) << c.path;
    } else {
      EXPECT_FALSE(r.ok()) << c.path;
    }
  }
  EXPECT_TRUE(link_stays_inside("lib/a", "b"));
  // The first argument is where the link lies: from lib, "../perlune" is perlune in the root. The
  // same single step up from "a", already in the root, leaves the tree.
  EXPECT_TRUE(link_stays_inside("lib/a", "../perlune"));
  EXPECT_TRUE(link_stays_inside("a", "lib/../b"));
  EXPECT_FALSE(link_stays_inside("a", "../b"));
  EXPECT_FALSE(link_stays_inside("lib/a", "../../b"));
  EXPECT_FALSE(link_stays_inside("a", "/b"));
  EXPECT_FALSE(link_stays_inside("a", ""));

  // Followed through the tree's other links.
  const LinkMap links = {{"sub/up", ".."}, {"lib", "sub"}, {"loop", "loop"}};
  // sub/up stands for the root, so this is plain "perlune", and one more ".." in the next check
  // leaves the tree. "lib/up" becomes sub/up, the root again, which is still inside.
  EXPECT_TRUE(link_stays_inside("a", "sub/up/perlune", links));
  EXPECT_FALSE(link_stays_inside("out", "sub/up/..", links));
  EXPECT_TRUE(link_stays_inside("out", "lib/up", links));
  EXPECT_FALSE(link_stays_inside("x/out", "../lib/up/..", links));
  // A link to itself never resolves to a place, so it counts as not inside.
  EXPECT_FALSE(link_stays_inside("out", "loop", links));
}

}  // namespace
}  // namespace perlune::updater
