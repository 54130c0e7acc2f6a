/*
 * Runs the location checks against real files in a temporary folder made afresh for each test.
 * Receipts, stale probes, links and read-only folders are set up by hand, then the answers and
 * what is left on disk are checked. Checks that depend on denied writes are skipped for root, and
 * the teardown gives back the rights that tests took away.
 */
#include "services/updates/location.hpp"

#include <gtest/gtest.h>
#include <unistd.h>

#include <fstream>

namespace perlune::updates {
namespace {

namespace fs = std::filesystem;

class LocationTest : public ::testing::Test {
 protected:
  void SetUp() override {
    root_ = fs::temp_directory_path() /
            ("updates_location_" + std::to_string(::getpid()) + "_" +
             ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(root_);
    fs::create_directories(root_);
  }
  void TearDown() override {
    std::error_code ec;
    // Rights are added first, because a folder without write permission would keep its entries
    // from being deleted.
    for (auto& entry : fs::recursive_directory_iterator(root_, ec))
      fs::permissions(entry.path(), fs::perms::owner_all, fs::perm_options::add, ec);
    fs::permissions(root_, fs::perms::owner_all, fs::perm_options::add, ec);
    fs::remove_all(root_);
  }
  static bool empty_dir(const fs::path& dir) { return fs::is_empty(dir); }
  // Permission bits do not stop root, so read-only folders would still look writable.
  static bool running_as_root() { return ::geteuid() == 0; }

  fs::path root_;
};

TEST_F(LocationTest, AReceiptBesideTheExecutablesFolderMeansTheAppStore) {
  const fs::path contents = root_ / "Perlune.app" / "Contents";
  const fs::path executable = contents / "MacOS" / "perlune";
  fs::create_directories(executable.parent_path());
  std::ofstream(executable) << "binary";

  EXPECT_FALSE(from_mac_app_store(executable));
  fs::create_directory(contents / "_MASReceipt");
  EXPECT_TRUE(from_mac_app_store(executable));

  // Only a folder of that name counts, and only two levels up.
  fs::remove(contents / "_MASReceipt");
  // Takes the exact place of the receipt, so only the kind of entry differs.
  std::ofstream(contents / "_MASReceipt") << "not a folder";
  EXPECT_FALSE(from_mac_app_store(executable));
  // Right name and kind, but one level above the executable instead of two.
  fs::create_directory(contents / "MacOS" / "_MASReceipt");
  EXPECT_FALSE(from_mac_app_store(executable));

  // An empty path, a bare name with no grandparent, and a path that does not exist all answer
  // false without throwing.
  for (const fs::path& unknown : {fs::path(), fs::path("perlune"), root_ / "missing" / "perlune"})
    EXPECT_FALSE(from_mac_app_store(unknown)) << unknown;
}

TEST_F(LocationTest, AWritableFolderAnswersTrueAndKeepsNoProbe) {
  EXPECT_TRUE(writable(root_));
  EXPECT_TRUE(empty_dir(root_));
  // A probe left by an earlier run of this same pid is simply reused.
  const fs::path probe = root_ / (".perlune-write-probe-" + std::to_string(::getpid()));
  // The probe is opened without demanding a new file, so the old one is truncated and then
  // deleted.
  std::ofstream(probe) << "stale";
  EXPECT_TRUE(writable(root_));
  EXPECT_TRUE(empty_dir(root_));
}

TEST_F(LocationTest, AMissingFolderIsNotWritable) {
  EXPECT_FALSE(writable(root_ / "missing"));
  EXPECT_FALSE(writable(fs::path()));
  // Probing must not create the folder it asks about.
  EXPECT_FALSE(fs::exists(root_ / "missing"));
}

TEST_F(LocationTest, AReadOnlyFolderIsNotWritableAndGetsNoProbe) {
  if (running_as_root()) GTEST_SKIP() << "root writes into read-only folders";
  // Reading and entering stay allowed, so creating the probe is the step that fails.
  fs::permissions(root_, fs::perms::owner_read | fs::perms::owner_exec);
  EXPECT_FALSE(writable(root_));
  fs::permissions(root_, fs::perms::owner_all);
  EXPECT_TRUE(empty_dir(root_));
}

TEST_F(LocationTest, AProbeNameTakenByALinkNeverTruncatesItsTarget) {
  const fs::path target = root_ / "precious.txt";
  std::ofstream(target) << "keep me";
  const fs::path dir = root_ / "bundle";
  fs::create_directory(dir);
  // The link carries the very name the probe will use, so opening it is refused and the answer is
  // false, with the target left alone.
  fs::create_symlink(target, dir / (".perlune-write-probe-" + std::to_string(::getpid())));
  EXPECT_FALSE(writable(dir));
  std::ifstream in(target);
  std::string text;
  std::getline(in, text);
  EXPECT_EQ(text, "keep me");
}

TEST_F(LocationTest, InstallingInPlaceNeedsTheBundleAndItsParentWritable) {
  const fs::path bundle = root_ / "perlune";
  EXPECT_FALSE(installs_in_place(bundle));  // missing
  fs::create_directory(bundle);
  EXPECT_TRUE(installs_in_place(bundle));
  EXPECT_TRUE(empty_dir(bundle));
  // The one entry is the bundle itself, so the probe in the parent is gone too.
  EXPECT_EQ(std::distance(fs::directory_iterator(root_), fs::directory_iterator()), 1);
  EXPECT_FALSE(installs_in_place(fs::path()));

  // The checks above have already run; only the permission cases are skipped.
  if (running_as_root()) GTEST_SKIP() << "root writes into read-only folders";
  fs::permissions(root_, fs::perms::owner_read | fs::perms::owner_exec);
  EXPECT_FALSE(installs_in_place(bundle));  // the swap needs the parent
  // The parent is writable again, so the next false can come only from the bundle.
  fs::permissions(root_, fs::perms::owner_all);
  fs::permissions(bundle, fs::perms::owner_read | fs::perms::owner_exec);
  EXPECT_FALSE(installs_in_place(bundle));
}

}  // namespace
}  // namespace perlune::updates
