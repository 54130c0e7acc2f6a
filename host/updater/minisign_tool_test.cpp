// Byte compatibility with the minisign tool itself, both ways, when it is installed.
#include <cstdlib>
#include <fstream>
#include <sstream>

#include <gtest/gtest.h>

#include "host/updater/minisign.hpp"
#include "host/updater/updater_test_support.hpp"
#include "tests/support/files.hpp"

namespace perlune::updater::minisign {
namespace {

namespace fs = std::filesystem;

using test_support::read_file;

// Only a result of 0 is meaningful to the callers: the command ran and succeeded. The tool's
// output is discarded to keep the test log readable.
int shell(const std::string& command) {
  return std::system((command + " >/dev/null 2>&1").c_str());
}

std::span<const std::uint8_t> bytes_of(const std::string& s) {
  return {reinterpret_cast<const std::uint8_t*>(s.data()), s.size()};
}

TEST(MinisignTool, ReadsWhatWeWriteAndWeReadWhatItWrites) {
  if (shell("command -v minisign") != 0) GTEST_SKIP() << "the minisign tool is not installed";
  testing::TempDir dir;
  // The quotes keep a path with spaces together as one shell argument.
  const auto d = [&](const char* name) { return "'" + (dir.path() / name).string() + "'"; };
  const std::string data = "release archive";
  // The temporary stream closes at the end of the statement, so the file is complete before a
  // command reads it. The other writes here rely on the same.
  std::ofstream(dir.path() / "data", std::ios::binary) << data;

  // Our key and signature, checked by the tool.
  const auto ours = generate_key_pair();
  std::ofstream(dir.path() / "ours.pub") << public_key_file(ours.public_key);
  // Written without a password, so the tool has nothing to prompt for when it signs below.
  std::ofstream(dir.path() / "ours.key") << *secret_key_file(ours.secret_key, std::nullopt);
  for (const bool prehashed : {true, false}) {
    // The tool looks for the signature under the data file's name plus ".minisig" when none is
    // given. Opening the stream again empties the file, so the second variant replaces the first.
    std::ofstream(dir.path() / "data.minisig")
        << signature_file(*sign(ours.secret_key, bytes_of(data), "version:2.5.0", prehashed));
    EXPECT_EQ(shell("minisign -V -q -p " + d("ours.pub") + " -m " + d("data")), 0)
        << "prehashed: " << prehashed;
  }

  // The tool signs with our secret key file; we verify.
  ASSERT_EQ(shell("minisign -S -s " + d("ours.key") + " -m " + d("data") + " -x " + d("by-tool") +
                  " -t 'version:3.0.0'"),
            0);
  // The tool wrote this to a name of its own through -x, leaving data.minisig alone.
  auto sig = parse_signature(read_file(dir.path() / "by-tool"));
  ASSERT_TRUE(sig.ok()) << sig.error();
  auto trusted = verify(ours.public_key, *sig, bytes_of(data));
  ASSERT_TRUE(trusted.ok()) << trusted.error();
  EXPECT_EQ(*trusted, "version:3.0.0");

  // The tool's own key pair (without a password) works with our code.
  ASSERT_EQ(shell("minisign -G -W -f -p " + d("tool.pub") + " -s " + d("tool.key")), 0);
  auto pub = parse_public_key(read_file(dir.path() / "tool.pub"));
  // -W made the tool store the key unencrypted, so no password is passed.
  auto key = parse_secret_key(read_file(dir.path() / "tool.key"), std::nullopt);
  // Both must have parsed before the key is dereferenced below.
  ASSERT_TRUE(pub.ok() && key.ok());
  std::ofstream(dir.path() / "data.minisig")
      << signature_file(*sign(*key, bytes_of(data), "version:2.5.0"));
  // Closes the circle: the tool accepts, under its own public key, a signature we made with its
  // secret key.
  EXPECT_EQ(shell("minisign -V -q -p " + d("tool.pub") + " -m " + d("data")), 0);
}

}  // namespace
}  // namespace perlune::updater::minisign
