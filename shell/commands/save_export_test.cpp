#include "shell/commands/save_export.hpp"
#include "tests/support/files.hpp"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

namespace perlune::commands {
namespace {

namespace fs = std::filesystem;

using test_support::read_file;

class SaveExportTest : public ::testing::Test {
 protected:
  void SetUp() override {
    root_ = fs::temp_directory_path() /
            ("save_export_" + std::to_string(::getpid()) + "_" +
             ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(root_);
    fs::create_directories(root_);
    downloads_ = root_ / "Downloads";
    documents_ = root_ / "Documents";
  }
  void TearDown() override { fs::remove_all(root_); }

  Result<std::string> save(const std::string& name, const std::string& contents) {
    return save_export(Result<fs::path>(downloads_), Result<fs::path>(documents_), name, contents);
  }

  fs::path root_, downloads_, documents_;
};

TEST(ExportName, AcceptsAndRejectsByTheRules) {
  const std::string hundred = std::string(95, 'a') + ".json";
  const std::string hundred_one = std::string(96, 'a') + ".json";
  ASSERT_EQ(hundred.size(), 100u);
  ASSERT_EQ(hundred_one.size(), 101u);
  struct Case {
    std::string name;
    bool valid;
  };
  const Case cases[] = {
      {"perlune-export-2025-01-31.json", true},
      {"a.json", true},
      {hundred, true},
      {"A_b-C.9.json", true},
      {"data.json.json", true},
      {hundred_one, false},
      {".json", false},
      {".hidden.json", false},
      {"data.JSON", false},
      {"data.Json", false},
      {"my export.json", false},
      {"dir/data.json", false},
      {"..\\data.json", false},
      {"../data.json", false},
      {"data.json ", false},
      {"data.txt", false},
      {"data", false},
      {"", false},
      {"caf\xC3\xA9.json", false},
      {std::string("a\0b.json", 8), false},
  };
  for (const auto& c : cases) EXPECT_EQ(valid_export_name(c.name), c.valid) << c.name;
}

TEST(ExportName, StemLosesEveryTrailingJson) {
  EXPECT_EQ(export_stem("data.json"), "data");
  EXPECT_EQ(export_stem("data.json.json"), "data");
  EXPECT_EQ(export_stem("a.b.json"), "a.b");
  EXPECT_EQ(export_stem("data.JSON.json"), "data.JSON");
}

TEST_F(SaveExportTest, RejectedNamesWriteNothing) {
  for (const std::string name : {".json", "x.JSON", "a b.json", "a/b.json", "../up.json"}) {
    auto saved = save(name, "{}");
    ASSERT_FALSE(saved.ok()) << name;
    EXPECT_EQ(saved.error(), "invalid file name");
  }
  EXPECT_FALSE(fs::exists(root_ / "up.json"));
  EXPECT_TRUE(!fs::exists(downloads_) || fs::is_empty(downloads_));
}

TEST_F(SaveExportTest, NumbersFurtherCopiesAndNeverOverwrites) {
  const std::string name = "perlune-export-2025-01-31.json";
  auto first = save(name, "one");
  auto second = save(name, "two");
  auto third = save(name, "three");
  ASSERT_TRUE(first.ok()) << first.error();
  ASSERT_TRUE(second.ok()) << second.error();
  ASSERT_TRUE(third.ok()) << third.error();
  EXPECT_EQ(first.value(), (downloads_ / name).string());
  EXPECT_EQ(second.value(), (downloads_ / "perlune-export-2025-01-31 (1).json").string());
  EXPECT_EQ(third.value(), (downloads_ / "perlune-export-2025-01-31 (2).json").string());
  EXPECT_EQ(read_file(first.value()), "one");
  EXPECT_EQ(read_file(second.value()), "two");
  EXPECT_EQ(read_file(third.value()), "three");
}

// An export holds the whole account: only its owner may read it, whatever
// the file-creation mask, for the first name and the numbered ones alike.
TEST_F(SaveExportTest, ExportsAreReadableByTheOwnerOnly) {
  const mode_t saved_mask = ::umask(002);
  auto first = save("account.json", "{}");
  auto second = save("account.json", "{}");
  ::umask(saved_mask);
  for (const auto& saved : {first, second}) {
    ASSERT_TRUE(saved.ok()) << saved.error();
    struct stat st {};
    ASSERT_EQ(::stat(saved.value().c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u) << saved.value();
  }
}

TEST_F(SaveExportTest, DoubleSuffixNumbersFromTheBareStem) {
  fs::create_directories(downloads_);
  std::ofstream(downloads_ / "data.json.json") << "old";
  auto saved = save("data.json.json", "new");
  ASSERT_TRUE(saved.ok()) << saved.error();
  EXPECT_EQ(saved.value(), (downloads_ / "data (1).json").string());
  EXPECT_EQ(read_file(downloads_ / "data.json.json"), "old");
}

TEST_F(SaveExportTest, EmptyContentsMakeAnEmptyFileInAFolderItCreates) {
  ASSERT_FALSE(fs::exists(downloads_));
  auto saved = save("empty.json", "");
  ASSERT_TRUE(saved.ok()) << saved.error();
  EXPECT_TRUE(fs::exists(saved.value()));
  EXPECT_EQ(fs::file_size(saved.value()), 0u);
}

TEST_F(SaveExportTest, ContentsAreStoredUnchanged) {
  const std::string contents = std::string("{\"a\":\"\xE2\x80\x94\"}\r\n\0tail", 17);
  auto saved = save("bytes.json", contents);
  ASSERT_TRUE(saved.ok()) << saved.error();
  EXPECT_EQ(read_file(saved.value()), contents);
}

TEST_F(SaveExportTest, APlantedSymlinkIsNotFollowed) {
  fs::create_directories(downloads_);
  const fs::path outside = root_ / "outside.json";
  std::ofstream(outside) << "keep";
  fs::create_symlink(outside, downloads_ / "link.json");
  auto saved = save("link.json", "new");
  ASSERT_TRUE(saved.ok()) << saved.error();
  EXPECT_EQ(saved.value(), (downloads_ / "link (1).json").string());
  EXPECT_EQ(read_file(outside), "keep");
}

TEST_F(SaveExportTest, GivesUpAfterNineHundredNinetyNineCopies) {
  fs::create_directories(downloads_);
  std::ofstream(downloads_ / "full.json") << "x";
  for (int n = 1; n <= 998; ++n)
    std::ofstream(downloads_ / ("full (" + std::to_string(n) + ").json"));
  auto last = save("full.json", "last");
  ASSERT_TRUE(last.ok()) << last.error();
  EXPECT_EQ(last.value(), (downloads_ / "full (999).json").string());
  auto none = save("full.json", "none");
  ASSERT_FALSE(none.ok());
  EXPECT_EQ(none.error(), "too many exports with this name in the Downloads folder");
  EXPECT_FALSE(fs::exists(downloads_ / "full (1000).json"));
}

TEST_F(SaveExportTest, FallsBackToDocumentsThenFailsWithItsMessage) {
  auto in_documents = save_export(Result<fs::path>(fail("no downloads")),
                                  Result<fs::path>(documents_), "d.json", "x");
  ASSERT_TRUE(in_documents.ok()) << in_documents.error();
  EXPECT_EQ(in_documents.value(), (documents_ / "d.json").string());

  auto neither = save_export(Result<fs::path>(fail("no downloads")),
                             Result<fs::path>(fail("no documents")), "d.json", "x");
  ASSERT_FALSE(neither.ok());
  EXPECT_EQ(neither.error(), "no documents");
}

TEST_F(SaveExportTest, AFolderThatCannotBeCreatedAnswersTheSystemMessage) {
  std::ofstream(root_ / "file") << "x";
  auto saved = save_export(Result<fs::path>(root_ / "file" / "Downloads"),
                           Result<fs::path>(documents_), "d.json", "x");
  ASSERT_FALSE(saved.ok());
  EXPECT_FALSE(saved.error().empty());
  EXPECT_NE(saved.error(), "invalid file name");
}

TEST_F(SaveExportTest, AFailedWriteLeavesNoPartialFile) {
  // The file-size limit makes the write itself fail part way.
  struct rlimit old {};
  ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &old), 0);
  auto previous_handler = ::signal(SIGXFSZ, SIG_IGN);
  struct rlimit small = old;
  small.rlim_cur = 16;
  ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &small), 0);
  auto saved = save("big.json", std::string(4096, 'x'));
  ::setrlimit(RLIMIT_FSIZE, &old);
  ::signal(SIGXFSZ, previous_handler);

  ASSERT_FALSE(saved.ok());
  EXPECT_EQ(saved.error(), std::error_code(EFBIG, std::generic_category()).message());
  EXPECT_FALSE(fs::exists(downloads_ / "big.json"));
}

}  // namespace
}  // namespace perlune::commands
