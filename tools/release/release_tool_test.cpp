/*
 * Runs the release tool in-process and checks its results with the updater's own code, so the two
 * cannot drift apart on formats. Each test starts from a fresh folder and a new key pair without a
 * password, made by the fixture through keygen itself. From there the tests sign, build manifests
 * and install, and the last one drives the release script as a separate process.
 */
#include "tools/release/release.hpp"

#include <sys/stat.h>

#include <cstdlib>
#include <fstream>
#include <sstream>

#include <gtest/gtest.h>

#include "host/updater/bundle_swap.hpp"
#include "host/updater/manifest.hpp"
#include "host/updater/minisign.hpp"
#include "host/updater/updater.hpp"
#include "host/updater/updater_test_support.hpp"
#include "tests/support/files.hpp"

namespace perlune::release {
namespace {

namespace fs = std::filesystem;
namespace ms = updater::minisign;
using updater::testing::Answer;
using updater::testing::LoopbackServer;
using updater::testing::TempDir;

struct Outcome {
  int code;
  std::string out;
  std::string err;
};

// Takes arguments without the program name, as run does, and keeps the two streams apart so a test
// can tell results from messages.
Outcome tool(const std::vector<std::string>& args) {
  std::ostringstream out, err;
  const int code = run(args, out, err);
  return {code, out.str(), err.str()};
}

using test_support::read_file;

// The span only points into `s`, so the string must outlive it. A temporary passed within one call
// expression lives long enough.
std::span<const std::uint8_t> bytes_of(const std::string& s) {
  return {reinterpret_cast<const std::uint8_t*>(s.data()), s.size()};
}

// `dir` must stay declared before `pub` and `sec`, whose initialisers use its path.
class ReleaseTool : public ::testing::Test {
 protected:
  void SetUp() override {
    // Keeps a password in the caller's environment from reaching the tool or the script started
    // below.
    unsetenv("PERLUNE_RELEASE_PASSWORD");
    auto made = tool(
        {"keygen", "--public-key", pub.string(), "--secret-key", sec.string(), "--no-password"});
    // A fatal failure in SetUp keeps the test body from running without keys.
    ASSERT_EQ(made.code, 0) << made.err;
    // Drops the line feed, leaving the value as it would be put in the build setting.
    setting = made.out.substr(0, made.out.find('\n'));
  }

  TempDir dir;
  fs::path pub = dir.path() / "update.pub";
  fs::path sec = dir.path() / "update.sec";
  std::string setting;
};

TEST_F(ReleaseTool, KeygenWritesAKeyPairAndPrintsTheSetting) {
  // 152 characters are 38 groups of four, which stand for 112 to 114 bytes: the whole public key
  // file, as the next check shows, not just the key.
  EXPECT_EQ(setting.size(), 152u);
  EXPECT_EQ(*ms::base64_decode(setting), read_file(pub));
  struct stat st {};
  ASSERT_EQ(stat(sec.c_str(), &st), 0);
  // The mask drops the file type bits and leaves the permissions.
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  auto key = ms::parse_secret_key(read_file(sec), std::nullopt);
  ASSERT_TRUE(key.ok()) << key.error();
  // parse_public_key takes the printed setting here, and the text of the key file in the verify
  // subcommand.
  EXPECT_EQ(key->public_key().key, ms::parse_public_key(setting)->key);

  // An existing key is never overwritten, not even half of a pair.
  const auto before = read_file(sec);
  // Only the secret key's path is taken. Since keygen checks both paths before writing, new.pub
  // must not appear either.
  const auto again = tool({"keygen", "--public-key", (dir.path() / "new.pub").string(),
                           "--secret-key", sec.string(), "--no-password"});
  EXPECT_EQ(again.code, 1);
  EXPECT_NE(again.err.find("never overwritten"), std::string::npos) << again.err;
  EXPECT_EQ(read_file(sec), before);
  EXPECT_FALSE(fs::exists(dir.path() / "new.pub"));
}

// Follows one release all the way: sign the archive, describe it in a manifest, serve both over
// loopback, then let the updater find, download and install it.
TEST_F(ReleaseTool, SignedReleaseIsAcceptedByTheUpdater) {
  const auto archive = updater::testing::bundle_archive("2.5.0");
  const auto archive_path = dir.path() / "perlune-2.5.0-linux-x86_64.tar.gz";
  // The stream is a temporary, so the file is flushed and closed at the end of this statement,
  // before the tool reads it.
  std::ofstream(archive_path, std::ios::binary)
      .write(reinterpret_cast<const char*>(archive.data()),
             static_cast<std::streamsize>(archive.size()));

  const auto signed_out = tool({"sign", "--secret-key", sec.string(), "--version", "2.5.0",
                                "--file", archive_path.string()});
  ASSERT_EQ(signed_out.code, 0) << signed_out.err;
  // No --output was given, so the signature lies beside the archive.
  const auto sig_path = archive_path.string() + ".minisig";
  auto sig = ms::parse_signature(read_file(sig_path));
  ASSERT_TRUE(sig.ok()) << sig.error();
  EXPECT_TRUE(sig->prehashed);
  // The time differs from run to run, so only the start and the fields after it are compared.
  EXPECT_TRUE(sig->trusted_comment.starts_with("timestamp:")) << sig->trusted_comment;
  EXPECT_TRUE(
      sig->trusted_comment.ends_with("\tfile:perlune-2.5.0-linux-x86_64.tar.gz\tversion:2.5.0"))
      << sig->trusted_comment;

  // Started before the manifest is made, because the manifest must carry the server's URL.
  LoopbackServer server;
  const auto made = tool({"manifest", "--version", "2.5.0", "--notes", "Faster board", "--url",
                          server.url("/perlune.tar.gz"), "--signature", sig_path, "--size",
                          std::to_string(archive.size()), "--minimum-version", "v2.0.0", "--date",
                          "2026-12-01T10:00:00Z"});
  ASSERT_EQ(made.code, 0) << made.err;
  auto manifest = updater::parse_manifest(made.out);
  ASSERT_TRUE(manifest.ok()) << manifest.error();
  EXPECT_EQ(manifest->raw["notes"], "Faster board");
  EXPECT_EQ(manifest->raw["pub_date"], "2026-12-01T10:00:00Z");
  // The leading v passes the version check and is kept as written.
  EXPECT_EQ(manifest->raw["minimum_version"], "v2.0.0");
  auto entry = updater::platform_entry(*manifest, updater::current_target());
  ASSERT_TRUE(entry.ok()) << entry.error();
  // The manifest carries the signature file unchanged, wrapped in Base64.
  EXPECT_EQ(*ms::base64_decode(entry->signature), read_file(sig_path));

  // The updater, configured with the printed setting, takes it end to end.
  server.answer("/release.json", Answer{200, made.out});
  server.answer("/perlune.tar.gz", Answer{200, std::string(archive.begin(), archive.end())});
  fs::create_directories(dir.path() / "bundle");
  // Something for the installation to replace, so that the content check at the end proves the
  // swap.
  std::ofstream(dir.path() / "bundle/perlune") << "old";
  // The running version 2.4.1 is above the minimum 2.0.0 and below 2.5.0, so the update should be
  // offered.
  auto up = updater::Updater::build({{server.url("/release.json")},
                                     setting,
                                     "2.4.1",
                                     updater::current_target(),
                                     dir.path() / "bundle",
                                     dir.path()});
  ASSERT_TRUE(up.ok()) << up.error();
  auto found = up->check();
  // There are two layers: the check may fail, or succeed and find nothing. The message asks for
  // error() only in the first case.
  ASSERT_TRUE(found.ok() && found->has_value()) << (found.ok() ? "none" : found.error());
  auto bytes = up->download(**found, {});
  ASSERT_TRUE(bytes.ok()) << bytes.error();
  auto downloaded = bytes->view();
  ASSERT_TRUE(downloaded.ok()) << downloaded.error();
  ASSERT_TRUE(up->install(**found, *downloaded).ok());
  // This is the program text packed by bundle_archive for 2.5.0.
  EXPECT_EQ(read_file(dir.path() / "bundle/perlune"), "#!/bin/sh\necho Perlune 2.5.0\n");

  // The signature check of the tool agrees, and knows what version it was made for.
  EXPECT_EQ(tool({"verify", "--public-key", pub.string(), "--file", archive_path.string(),
                  "--version", "2.5.0"})
                .code,
            0);
  // The signature is still good; the code is 1 only because its comment names 2.5.0.
  EXPECT_EQ(tool({"verify", "--public-key", pub.string(), "--file", archive_path.string(),
                  "--version", "2.6.0"})
                .code,
            1);
}

TEST_F(ReleaseTool, LegacySignaturesSignTheDataItself) {
  const auto file = dir.path() / "a.tar.gz";
  std::ofstream(file) << "archive";
  // "-" sends the signature to the output, so it can be parsed from there without a file.
  const auto out = tool({"sign", "--secret-key", sec.string(), "--version", "1.0.0", "--file",
                         file.string(), "--legacy", "--output", "-"});
  ASSERT_EQ(out.code, 0) << out.err;
  auto sig = ms::parse_signature(out.out);
  ASSERT_TRUE(sig.ok()) << sig.error();
  EXPECT_FALSE(sig->prehashed);
  // Verification takes the same call as for a prehashed signature; the parsed signature says which
  // kind it is.
  EXPECT_TRUE(ms::verify(*ms::parse_public_key(setting), *sig, bytes_of("archive")).ok());
}

// Checks the exit code and part of the message for each refusal. Code 2 marks a malformed command
// line, code 1 a well-formed one whose values or files are refused.
TEST_F(ReleaseTool, RefusesBadInput) {
  const auto file = dir.path() / "a.tar.gz";
  std::ofstream(file) << "archive";
  // A real signature for 2.5.0 is needed so that the manifest cases get past reading and parsing
  // it and reach the check they are about.
  ASSERT_EQ(
      tool({"sign", "--secret-key", sec.string(), "--version", "2.5.0", "--file", file.string()})
          .code,
      0);
  const std::string sig = file.string() + ".minisig";
  struct Case {
    std::vector<std::string> args;
    int code;
    const char* message;
  };
  // Lacks --version and --url, which each case adds for itself. They cannot be preset here, since
  // giving an option twice is an error of its own.
  const std::vector<std::string> manifest = {"manifest", "--notes", "n", "--signature",
                                             sig,        "--size",  "7"};
  auto with = [&](std::vector<std::string> extra) {
    auto args = manifest;
    args.insert(args.end(), extra.begin(), extra.end());
    return args;
  };
  // The order of checks in the tool matters: "sign --file" also lacks --secret-key, yet the
  // message names --version because that is looked up first. Likewise the 2.6.0 case uses a valid
  // URL, or it would stop there before the signature is read.
  const Case cases[] = {
      {{}, 2, "Usage"},
      {{"publish"}, 2, "unknown command"},
      {{"sign", "--version"}, 2, "needs a value"},
      {{"sign", "--file", file.string()}, 2, "--version is required"},
      {{"sign", "--secret-key", sec.string(), "--version", "2.5", "--file", file.string()},
       1,
       "not a semantic version"},
      {{"sign", "--secret-key", (dir.path() / "none").string(), "--version", "2.5.0", "--file",
        file.string()},
       1,
       "cannot read"},
      {{"sign", "--secret-key", pub.string(), "--version", "2.5.0", "--file", file.string()},
       1,
       "not a minisign secret key"},
      {with({"--version", "2.5.0", "--url", "http://dl.example.com/a.tar.gz"}), 1, "https://"},
      {with({"--version", "2.6.0", "--url", "https://dl.example.com/a.tar.gz"}), 1,
       "not signed for version 2.6.0"},
      {with({"--version", "2.5.0", "--url", "https://dl.example.com/a", "--date", "yesterday"}), 1,
       "RFC 3339"},
      {with({"--version", "2.5.0", "--url", "https://dl.example.com/a", "--minimum-version", "V1"}),
       1, "not a semantic version"},
      {{"manifest", "--version", "2.5.0", "--url", "https://dl.example.com/a", "--signature", sig,
        "--size", "-1"},
       1,
       "byte count"},
      {{"manifest", "--version", "2.5.0", "--url", "https://dl.example.com/a", "--signature",
        file.string(), "--size", "7"},
       1,
       "not a minisign signature"},
  };
  for (const auto& c : cases) {
    const auto out = tool(c.args);
    // The message is attached so that a failing row can be told from the others.
    EXPECT_EQ(out.code, c.code) << out.err;
    EXPECT_NE(out.err.find(c.message), std::string::npos) << out.err;
  }
}

// The release script: install tree in, signed archive and manifest out.
TEST_F(ReleaseTool, ReleaseScriptPacksSignsAndDescribesTheBundle) {
  const auto bundle = dir.path() / "lib/perlune";
  fs::create_directories(bundle / "icons");
  // The command below passes no version. This text is the only place in the bundle that names
  // 2.6.0, which the archive's name and the manifest are expected to carry.
  std::ofstream(bundle / "perlune") << "#!/bin/sh\necho 'Perlune 2.6.0'\n";
  fs::permissions(bundle / "perlune", fs::perms(0755));
  std::ofstream(bundle / "watcher") << "watcher";
  fs::permissions(bundle / "watcher", fs::perms(0755));
  std::ofstream(bundle / "icons/32x32.png") << "png";

  auto release = [&](const fs::path& out) {
    // The two macros are string literals joined at compile time. Single quotes keep paths with
    // spaces whole for the shell; a path containing a single quote would break the command.
    const std::string command =
        "PERLUNE_RELEASE_TOOL='" PERLUNE_RELEASE_TOOL "' '" PERLUNE_RELEASE_SCRIPT
        "' build --secret-key '" +
        sec.string() + "' --base-url https://dl.example.com/perlune/ --out '" + out.string() +
        "' --notes 'Small fixes' --bundle '" + bundle.string() + "' > /dev/null";
    return std::system(command.c_str());
  };
  ASSERT_EQ(release(dir.path() / "out1"), 0);
  // Packing is deterministic: a second run gives the same archive.
  fs::last_write_time(bundle / "watcher", fs::file_time_type::clock::now());
  // The watcher's modification time has just changed, so equal archives show that file times do
  // not leak into them.
  ASSERT_EQ(release(dir.path() / "out2"), 0);
  const auto name = "perlune-2.6.0-" + updater::current_target() + ".tar.gz";
  const auto archive = read_file(dir.path() / "out1" / name);
  // Two empty archives would compare equal as well, so this check gives the next one its meaning.
  ASSERT_FALSE(archive.empty());
  EXPECT_EQ(archive, read_file(dir.path() / "out2" / name));

  auto manifest = updater::parse_manifest(read_file(dir.path() / "out1/release.json"));
  ASSERT_TRUE(manifest.ok()) << manifest.error();
  EXPECT_EQ(manifest->version_text, "2.6.0");
  EXPECT_EQ(manifest->raw["notes"], "Small fixes");
  // No minimum version was passed, so the key must be absent, not empty.
  EXPECT_FALSE(manifest->raw.contains("minimum_version"));
  auto entry = updater::platform_entry(*manifest, updater::current_target());
  ASSERT_TRUE(entry.ok()) << entry.error();
  // The base URL was given with a trailing slash, and the result must not have two.
  EXPECT_EQ(entry->url, "https://dl.example.com/perlune/" + name);
  EXPECT_EQ(entry->size, archive.size());
  // Here parse_signature gets the Base64 form from the manifest, while the earlier tests give it
  // the plain file text.
  auto sig = ms::parse_signature(entry->signature);
  ASSERT_TRUE(sig.ok());
  // Uses the fixture's setting, which proves that the script signed with the key it was given.
  auto trusted = ms::verify(*ms::parse_public_key(setting), *sig, bytes_of(archive));
  ASSERT_TRUE(trusted.ok()) << trusted.error();
  EXPECT_NE(trusted->find("version:2.6.0"), std::string::npos);

  // The archive holds the bundle's contents at its root, modes kept.
  const auto installed = dir.path() / "installed";
  fs::create_directories(installed);
  auto done = updater::install_bundle(bytes_of(archive), installed);
  ASSERT_TRUE(done.ok()) << done.error();
  // The icon is found directly under the target folder, so the archive has no lib/perlune prefix.
  EXPECT_EQ(read_file(installed / "icons/32x32.png"), "png");
  EXPECT_EQ(fs::status(installed / "watcher").permissions() & fs::perms::all, fs::perms(0755));
}

}  // namespace
}  // namespace perlune::release
