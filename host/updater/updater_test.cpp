/*
 * Runs the updater against a local HTTP server with freshly generated keys, from building the
 * configuration to replacing a bundle on disk. The fixture's publish puts a signed archive and its
 * manifest on the server, make builds an updater that claims to be version 2.4.1, and checked runs
 * check and unwraps the update. Tests then change one answer on the server, or one field of the
 * update, and look at the error or the bytes that come out. Since publish sets the archive's
 * answer itself, a test that wants a different archive response must set it after publishing.
 */
#include "host/updater/updater.hpp"

#include <sodium.h>
#include <sys/stat.h>

#include <condition_variable>
#include <fstream>
#include <future>
#include <mutex>
#include <sstream>
#include <stop_token>

#include <gtest/gtest.h>

#include "host/updater/minisign.hpp"
#include "host/updater/updater_test_support.hpp"
#include "tests/support/files.hpp"

namespace perlune::updater {
namespace {

namespace fs = std::filesystem;
using testing::Answer;
using testing::LoopbackServer;
using testing::TempDir;

std::string text_of(const std::vector<std::uint8_t>& bytes) {
  return std::string(bytes.begin(), bytes.end());
}

// A failed view marks the test as failed but still returns an empty vector, so the caller's
// comparison runs and fails too.
std::vector<std::uint8_t> contents(ArchiveFile& file) {
  auto bytes = file.view();
  if (!bytes) ADD_FAILURE() << bytes.error();
  return bytes ? std::vector<std::uint8_t>(bytes->begin(), bytes->end())
               : std::vector<std::uint8_t>();
}

// A port nothing listens on: bound once, then closed.
std::string dead_endpoint() {
  // The returned address is built before the server is destroyed at the end of the function, so by
  // the time the caller uses it the port is closed.
  LoopbackServer gone;
  return gone.url("/release.json");
}

// GoogleTest builds a new fixture for each test, so keys, server and folders are not shared
// between tests.
class UpdaterTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Stands in for the installed version. The text "old" lets the install test see that the file
    // was really replaced.
    fs::create_directories(bundle);
    std::ofstream(bundle / "perlune") << "old";
    fs::permissions(bundle / "perlune", fs::perms(0755));
  }

  std::string signature_for(const std::vector<std::uint8_t>& data, const std::string& comment,
                            const minisign::SecretKey* key = nullptr) {
    // A null key means the fixture's own key, the one make configures. Passing another key gives a
    // well-formed signature that the updater must refuse.
    auto sig = minisign::sign(key ? *key : keys.secret_key, data, comment);
    const auto file = minisign::signature_file(*sig);
    // The whole signature file is encoded, not just the raw signature, because that is the form
    // download expects in the update.
    return minisign::base64_encode(
        std::span(reinterpret_cast<const std::uint8_t*>(file.data()), file.size()));
  }

  // Publishes `archive` under /a.tar.gz and a manifest for it under `path`.
  void publish(const std::string& path, const std::string& version,
               const std::vector<std::uint8_t>& data, std::optional<std::string> comment = {},
               std::optional<std::uint64_t> size = std::nullopt) {
    // The signature below is made over data, not over what the server later sends. Replacing this
    // answer after publishing therefore gives an archive that no longer fits its signature.
    server.answer("/a.tar.gz", Answer{200, text_of(data)});
    nlohmann::json entry = {
        {"url", server.url("/a.tar.gz")},
        {"signature",
         signature_for(data, comment.value_or("timestamp:1\tfile:a.tar.gz\tversion:" + version))}};
    // By default the true length. A test that passes its own size changes the limit that download
    // enforces, while archive and signature stay valid.
    entry["size"] = size.value_or(data.size());
    nlohmann::json manifest = {{"version", version},
                               {"notes", "notes"},
                               {"pub_date", "2026-12-01T10:00:00Z"},
                               {"platforms", {{current_target(), entry}}}};
    server.answer(path, Answer{200, manifest.dump()});
  }

  Updater make(std::vector<std::string> endpoints) {
    Config config;
    config.endpoints = std::move(endpoints);
    config.public_key = minisign::public_key_setting(keys.public_key);
    // The baseline for the version tests: 2.5.0 counts as an update, 2.4.0 does not.
    config.current_version = "2.4.1";
    config.target = current_target();
    config.bundle = bundle;
    auto built = Updater::build(config);
    if (!built) ADD_FAILURE() << built.error();
    return std::move(*built);
  }

  // Fails the test both on an error and on a plain "no update", then returns an empty Update so
  // that the caller can go on.
  Update checked(const Updater& updater) {
    auto found = updater.check();
    if (!found || !*found) {
      ADD_FAILURE() << (found ? "no update" : found.error());
      return {};
    }
    return **found;
  }

  minisign::KeyPair keys = minisign::generate_key_pair();
  LoopbackServer server;
  TempDir dir;
  // Initialised from dir, so it has to be declared after it; members are set up in the order of
  // declaration.
  fs::path bundle = dir.path() / "perlune";
  std::vector<std::uint8_t> archive = testing::bundle_archive("2.5.0");
};

TEST_F(UpdaterTest, BuildRefusesUnsafeEndpointsAndBadKeys) {
  Config good;
  good.endpoints = {"https://dl.example.com/release.json", "http://127.0.0.1:8701/release.json"};
  good.public_key = minisign::public_key_setting(keys.public_key);
  good.current_version = "2.4.1";
  good.bundle = bundle;
  ASSERT_TRUE(Updater::build(good).ok());
  // good leaves target empty, so this shows that build fills in the platform key.
  EXPECT_EQ(Updater::build(good)->config().target, current_target());

  struct Case {
    const char* what;
    std::function<void(Config&)> change;
  };
  // Each case changes a fresh copy of the good configuration, so a refusal can only come from that
  // one change. The cut key keeps 23 characters, and "2.4" lacks its patch number.
  const Case cases[] = {
      {"plain http off loopback",
       [](Config& c) { c.endpoints[0] = "http://dl.example.com/r.json"; }},
      {"other scheme", [](Config& c) { c.endpoints[1] = "ftp://127.0.0.1/r.json"; }},
      {"no endpoints", [](Config& c) { c.endpoints.clear(); }},
      {"no key", [](Config& c) { c.public_key.clear(); }},
      {"key that does not decode",
       [](Config& c) { c.public_key = "RWQ" + c.public_key.substr(3, 20); }},
      {"malformed running version", [](Config& c) { c.current_version = "2.4"; }},
  };
  for (const auto& c : cases) {
    Config config = good;
    c.change(config);
    EXPECT_FALSE(Updater::build(config).ok()) << c.what;
  }
}

TEST_F(UpdaterTest, CheckTriesEndpointsInOrderUntilOneAnswers) {
  publish("/release.json", "2.5.0", archive);
  // Two kinds of failure come before the good endpoint: one where no connection can be made, and
  // one where the server has no answer set for the path.
  const auto updater =
      make({dead_endpoint(), server.url("/missing.json"), server.url("/release.json")});
  const auto update = checked(updater);
  EXPECT_EQ(update.version, "2.5.0");
  EXPECT_EQ(update.url, server.url("/a.tar.gz"));
  EXPECT_EQ(update.size, archive.size());
  ASSERT_TRUE(update.manifest);
  EXPECT_EQ(update.manifest->at("notes"), "notes");
  // The dead endpoint is absent because its request never reached this server. The archive's path
  // is absent too, since check reads only manifests.
  EXPECT_EQ(server.paths(), (std::vector<std::string>{"/missing.json", "/release.json"}));
}

TEST_F(UpdaterTest, TheFirstValidManifestWins) {
  publish("/first.json", "2.5.0", archive);
  server.answer("/broken.json", Answer{200, "{not json"});
  // A higher version, but listed last. It must not be preferred, because check stops at the first
  // endpoint with a usable manifest and does not compare endpoints with each other.
  server.answer("/second.json", Answer{200, R"({"version": "9.0.0", "platforms": {}})"});
  const auto update = checked(
      make({server.url("/broken.json"), server.url("/first.json"), server.url("/second.json")}));
  EXPECT_EQ(update.version, "2.5.0");
}

TEST_F(UpdaterTest, CheckAnswersNoUpdateUnlessTheManifestIsNewer) {
  // Equal with and without the "v", then lower by patch, by being a pre-release of the running
  // version, and by major number.
  for (const char* version : {"2.4.1", "v2.4.1", "2.4.0", "2.4.1-rc.1", "1.9.9"}) {
    // Not newer: no entry for this platform is needed.
    server.answer(
        "/release.json",
        Answer{
            200,
            nlohmann::json{{"version", version}, {"platforms", nlohmann::json::object()}}.dump()});
    auto found = make({server.url("/release.json")}).check();
    ASSERT_TRUE(found.ok()) << version << ": " << found.error();
    EXPECT_FALSE(found->has_value()) << version;
  }
  // The last one differs from the running version only in its build metadata. compare puts a
  // version without metadata first, so it still counts as newer.
  for (const char* version : {"2.4.2-beta.1", "v2.5.0", "2.4.1+build.7"}) {
    publish("/release.json", version, archive);
    auto found = make({server.url("/release.json")}).check();
    ASSERT_TRUE(found.ok() && found->has_value()) << version;
    // The spelling is kept, so "v2.5.0" comes back with its "v".
    EXPECT_EQ((*found)->version, version);
  }
}

TEST_F(UpdaterTest, CheckFailsNamingTheLastFailure) {
  // Newer than the running version, so the platform lookup is reached, and it fails because only a
  // foreign platform is listed.
  server.answer("/other.json",
                Answer{200, R"({"version": "2.5.0", "platforms": {"plan9-mips": {}}})"});
  auto found = make({server.url("/missing.json"), server.url("/other.json")}).check();
  ASSERT_FALSE(found.ok());
  // Only the last endpoint's failure is part of the error; the one for /missing.json goes to the
  // log.
  EXPECT_NE(found.error().find(server.url("/other.json")), std::string::npos) << found.error();
  EXPECT_NE(found.error().find("has no download for " + current_target()), std::string::npos)
      << found.error();

  auto all_down = make({dead_endpoint()}).check();
  ASSERT_FALSE(all_down.ok());
  EXPECT_NE(all_down.error().find("connecting"), std::string::npos) << all_down.error();

  // A newer manifest pointing at a plain-http archive off loopback is refused.
  server.answer("/release.json",
                Answer{200,
                       nlohmann::json{
                           {"version", "2.5.0"},
                           {"platforms",
                            {{current_target(),
                              {{"url", "http://dl.example.com/a.tar.gz"}, {"signature", "c2ln"}}}}}}
                           .dump()});
  // The refusal already comes from check, so an update with such an address never gets as far as
  // download.
  auto refused = make({server.url("/release.json")}).check();
  ASSERT_FALSE(refused.ok());
  EXPECT_NE(refused.error().find("https://"), std::string::npos) << refused.error();
}

TEST_F(UpdaterTest, ManifestBodyIsCapped) {
  // One byte over the limit, 1048577 bytes. The body is not JSON either, so the error text
  // matters: it shows that the size was refused before any parsing.
  server.answer("/release.json", Answer{200, std::string(1024 * 1024 + 1, ' ')});
  auto found = make({server.url("/release.json")}).check();
  ASSERT_FALSE(found.ok());
  EXPECT_NE(found.error().find("larger than allowed"), std::string::npos) << found.error();
}

TEST_F(UpdaterTest, DownloadReportsEveryChunkAndVerifies) {
  // Big enough to arrive in several pieces.
  const auto big = testing::make_archive(
      {{"perlune", std::string(300000, 'p'), 0755}, {"watcher", std::string(200000, 'w'), 0755}});
  // With a Content-Length the callback must see the total; without one it must see none, and the
  // download still has to succeed.
  for (const bool with_length : {true, false}) {
    publish("/release.json", "2.5.0", big);
    // Replaces the answer that publish set, with the same bytes, to control whether the length is
    // sent.
    server.answer("/a.tar.gz", Answer{200, text_of(big), {}, with_length});
    const auto updater = make({server.url("/release.json")});
    const auto update = checked(updater);
    std::uint64_t received = 0;
    int chunks = 0;
    bool totals_right = true;
    auto bytes = updater.download(update, [&](std::uint64_t n, std::optional<std::uint64_t> total) {
      received += n;
      ++chunks;
      // Accumulates over the calls, so one wrong total in any chunk fails the test.
      totals_right =
          totals_right &&
          total == (with_length ? std::optional<std::uint64_t>(big.size()) : std::nullopt);
    });
    ASSERT_TRUE(bytes.ok()) << bytes.error();
    EXPECT_EQ(contents(*bytes), big);
    EXPECT_EQ(received, big.size());
    // How the body is divided is up to the transport, so only the sum above is exact and the
    // number of pieces is not.
    EXPECT_GE(chunks, 1);
    EXPECT_TRUE(totals_right) << "with Content-Length: " << with_length;
  }
}

// The files of this process that are open but have no name left, in `dir`.
std::vector<std::uint64_t> unnamed_file_sizes(const fs::path& dir) {
  std::vector<std::uint64_t> sizes;
  // On Linux this folder holds one symbolic link per open descriptor, and the link to a file whose
  // name was removed ends in " (deleted)".
  for (const auto& fd : fs::directory_iterator("/proc/self/fd")) {
    std::error_code ec;
    const auto target = fs::read_symlink(fd.path(), ec).string();
    // The slash after the folder keeps out folders whose names merely start alike. Descriptors
    // that are not files, such as sockets, fail the prefix test.
    if (ec || !target.starts_with(dir.string() + "/") || !target.ends_with(" (deleted)")) continue;
    struct stat st {};
    // Follows the descriptor's link to the open file itself, which works even though its name is
    // gone.
    if (::stat(fd.path().c_str(), &st) == 0)
      sizes.push_back(static_cast<std::uint64_t>(st.st_size));
  }
  return sizes;
}

TEST_F(UpdaterTest, TheDownloadGoesToAFileOnDiskAsItArrives) {
  TempDir scratch;
  // config() returns a reference into the temporary updater, so the copy has to be made in this
  // same statement.
  Config config = make({server.url("/release.json")}).config();
  config.scratch_dir = scratch.path();
  auto built = Updater::build(config);
  ASSERT_TRUE(built.ok()) << built.error();
  // Bytes that do not compress, so the first part arrives as it is sent.
  std::vector<std::uint8_t> big(300000);
  // Random data looks like no real archive, and need not: download only stores, hashes and
  // verifies the bytes and does not unpack them.
  randombytes_buf(big.data(), big.size());
  const std::string first_part = text_of(big).substr(0, 100000);
  // Announces 300000 bytes but sends only the first 100000, so the request cannot finish and must
  // wait until it is stopped.
  testing::StallingServer stalling(
      "HTTP/1.1 200 OK\r\nContent-Length: " + std::to_string(big.size()) + "\r\n\r\n" + first_part);
  // Filled in by hand, without a manifest, because this server has only the one canned answer.
  Update update;
  update.version = "2.5.0";
  update.url = stalling.url();
  update.signature = signature_for(big, "timestamp:1\tfile:a.tar.gz\tversion:2.5.0");
  update.size = big.size();

  std::stop_source stop;
  std::mutex mutex;
  std::condition_variable arrived;
  std::uint64_t received = 0;
  // download blocks, so it runs on another thread while this one inspects the scratch folder.
  auto download = std::async(std::launch::async, [&] {
    return built->download(
        update,
        [&](std::uint64_t n, std::optional<std::uint64_t>) {
          // The file is written before the callback runs, so bytes counted here are already in the
          // file.
          std::lock_guard lock(mutex);
          received += n;
          arrived.notify_all();
        },
        stop.get_token());
  });
  std::uint64_t arrived_bytes = 0;
  {
    std::unique_lock lock(mutex);
    // Waits on the count and not on the bare notification, so a chunk that arrives before the wait
    // begins is not missed.
    arrived.wait(lock, [&] { return received > 0; });
    arrived_bytes = received;
  }
  // The rest is held back, so what has arrived stays put: in a file nobody
  // else can open, not in memory.
  EXPECT_LT(arrived_bytes, big.size());
  EXPECT_EQ(unnamed_file_sizes(scratch.path()), std::vector<std::uint64_t>{arrived_bytes});
  // The folder looks empty although the download is in progress: the file has no name and can be
  // reached only through its descriptor.
  EXPECT_TRUE(fs::is_empty(scratch.path()));
  stop.request_stop();
  // Returns only when the download has ended, so the checks below cannot run while its file is
  // still open.
  auto answer = download.get();
  ASSERT_FALSE(answer.ok());
  EXPECT_EQ(answer.error(), "downloading the update failed: the request was stopped");
  // Nothing is left behind, open or on disk.
  EXPECT_TRUE(unnamed_file_sizes(scratch.path()).empty());
  EXPECT_TRUE(fs::is_empty(scratch.path()));
}

TEST_F(UpdaterTest, BothSignatureKindsAreCheckedAgainstTheFileOnDisk) {
  const auto updater = make({server.url("/release.json")});
  auto tampered = archive;
  // Flips a single bit in the middle. The length stays the same, so the size check passes and only
  // the signature can reveal the change.
  tampered[tampered.size() / 2] ^= 0x40;
  struct Case {
    const char* name;
    bool prehashed;
    bool tamper;
  };
  const Case cases[] = {
      {"prehashed, intact", true, false},
      {"prehashed, changed after signing", true, true},
      {"legacy, intact", false, false},
      {"legacy, changed after signing", false, true},
  };
  for (const auto& c : cases) {
    publish("/release.json", "2.5.0", archive);
    // Signs the intact archive in every case. The last argument selects the kind: download hashes
    // a prehashed one as it arrives, and reads the file back for a legacy one.
    auto sig = minisign::sign(keys.secret_key, archive, "timestamp:1\tfile:a.tar.gz\tversion:2.5.0",
                              c.prehashed);
    ASSERT_TRUE(sig.ok()) << sig.error();
    const auto file = minisign::signature_file(*sig);
    auto update = checked(updater);
    // Replaces the signature from the manifest, which publish makes without choosing a kind.
    update.signature = minisign::base64_encode(
        std::span(reinterpret_cast<const std::uint8_t*>(file.data()), file.size()));
    // The manifest has been read by now, so only the archive request sees the changed bytes.
    server.answer("/a.tar.gz", Answer{200, text_of(c.tamper ? tampered : archive)});
    auto downloaded = updater.download(update, {});
    if (c.tamper) {
      ASSERT_FALSE(downloaded.ok()) << c.name;
      // Both kinds must end in the same message, although they are verified along different paths.
      EXPECT_EQ(downloaded.error(),
                "signature verification failed: the archive does not match its signature")
          << c.name;
    } else {
      ASSERT_TRUE(downloaded.ok()) << c.name << ": " << downloaded.error();
      EXPECT_EQ(contents(*downloaded), archive) << c.name;
    }
  }
}

TEST_F(UpdaterTest, UnsuccessfulDownloadNamesTheStatus) {
  publish("/release.json", "2.5.0", archive);
  const auto updater = make({server.url("/release.json")});
  const auto update = checked(updater);
  for (const int status : {404, 500, 403}) {
    server.answer("/a.tar.gz", Answer{status, "nope"});
    auto bytes = updater.download(update, {});
    ASSERT_FALSE(bytes.ok());
    // The body "nope" is also shorter than the published size. The status is checked first, so the
    // error names the status and not the length.
    EXPECT_EQ(bytes.error(), "Download request failed with status: " + std::to_string(status));
  }
}

TEST_F(UpdaterTest, DownloadIsCutOffAboveTheAllowedSize) {
  const auto updater = make({server.url("/release.json")});
  for (const bool with_length : {true, false}) {
    // The manifest claims ten bytes fewer than the archive has, and that claim becomes the limit
    // for the body.
    publish("/release.json", "2.5.0", archive, std::nullopt, archive.size() - 10);
    server.answer("/a.tar.gz", Answer{200, text_of(archive), {}, with_length});
    std::uint64_t received = 0;
    auto bytes = updater.download(
        checked(updater), [&](std::uint64_t n, std::optional<std::uint64_t>) { received += n; });
    ASSERT_FALSE(bytes.ok());
    // The limit must hold with an announced length, and also without one, when the excess shows
    // only as bytes come in.
    EXPECT_NE(bytes.error().find("larger than allowed"), std::string::npos) << bytes.error();
    // The callback must not be given bytes beyond the limit, even though the download fails
    // anyway.
    EXPECT_LE(received, archive.size() - 10);
  }
}

TEST_F(UpdaterTest, DownloadRefusesBadSignatures) {
  const auto updater = make({server.url("/release.json")});
  const auto other = minisign::generate_key_pair();
  struct Case {
    const char* what;
    std::function<void()> arrange;
    const char* error_part;
  };
  // Has to live as long as the cases below, whose lambdas refer to it and run later in the loop.
  auto tampered = archive;
  tampered[tampered.size() / 2] ^= 0x40;
  const Case cases[] = {
      {"archive changed after signing",
       [&] {
         publish("/release.json", "2.5.0", archive);
         server.answer("/a.tar.gz", Answer{200, text_of(tampered)});
       },
       "does not match"},
      {"signed by another key",
       [&] {
         // Publishes the archive first, then puts a second manifest in place of the first. That
         // one carries a valid signature made with the other key.
         publish("/release.json", "2.5.0", archive);
         auto m = nlohmann::json::parse(R"({})");
         m["version"] = "2.5.0";
         m["platforms"][current_target()] = {
             {"url", server.url("/a.tar.gz")},
             {"signature", signature_for(archive, "version:2.5.0", &other.secret_key)}};
         server.answer("/release.json", Answer{200, m.dump()});
       },
       "another key"},
      {"an older release's signature",
       [&] {
         // The signature fits these very bytes and the right key. Only the signed comment speaks
         // of 2.4.0, so the refusal comes from the version test alone.
         publish("/release.json", "2.5.0", archive, "timestamp:1\tfile:a.tar.gz\tversion:2.4.0");
       },
       "not for version 2.5.0"},
      {"a version that only starts alike",
       [&] { publish("/release.json", "2.5.0", archive, "version:2.5.0-rc.1"); },
       "not for version 2.5.0"},
      {"no version at all", [&] { publish("/release.json", "2.5.0", archive, "timestamp:1"); },
       "not for version 2.5.0"},
  };
  for (const auto& c : cases) {
    // Must run before checked, since it sets up the manifest that checked is about to read.
    c.arrange();
    auto bytes = updater.download(checked(updater), {});
    ASSERT_FALSE(bytes.ok()) << c.what;
    EXPECT_NE(bytes.error().find(c.error_part), std::string::npos)
        << c.what << ": " << bytes.error();
  }
  // The version field may be spelled with a "v" and sit anywhere among space-separated fields.
  publish("/release.json", "2.5.0", archive, "file:a.tar.gz version:v2.5.0 timestamp:1");
  EXPECT_TRUE(updater.download(checked(updater), {}).ok());
}

TEST_F(UpdaterTest, DownloadFollowsRedirectsUnderTheSameRule) {
  const auto updater = make({server.url("/release.json")});
  publish("/release.json", "2.5.0", archive);
  // The location is a path without a host, so it has to be resolved against the address that
  // redirected.
  server.answer("/a.tar.gz", Answer{302, "", {{"Location", "/files/a.tar.gz"}}});
  server.answer("/files/a.tar.gz", Answer{200, text_of(archive)});
  auto bytes = updater.download(checked(updater), {});
  ASSERT_TRUE(bytes.ok()) << bytes.error();
  EXPECT_EQ(contents(*bytes), archive);

  // Following this would leave loopback over plain http. The first address was allowed, so the
  // rule has to be applied to the target of the redirect as well.
  server.answer("/a.tar.gz", Answer{301, "", {{"Location", "http://dl.example.com/a.tar.gz"}}});
  auto refused = updater.download(checked(updater), {});
  ASSERT_FALSE(refused.ok());
  EXPECT_NE(refused.error().find("redirect refused"), std::string::npos) << refused.error();

  // Points back at itself, so only a limit on the number of redirects can end the request.
  server.answer("/a.tar.gz", Answer{307, "", {{"Location", "/a.tar.gz"}}});
  auto looping = updater.download(checked(updater), {});
  ASSERT_FALSE(looping.ok());
  EXPECT_NE(looping.error().find("too many redirects"), std::string::npos) << looping.error();
}

TEST_F(UpdaterTest, CheckDownloadAndInstallReplaceTheBundle) {
  publish("/release.json", "2.5.0", archive);
  const auto updater = make({server.url("/release.json")});
  // Each step gets what the step before returned, as the application would pass it on: the update
  // to download, then the file's bytes to install.
  const auto update = checked(updater);
  auto bytes = updater.download(update, {});
  ASSERT_TRUE(bytes.ok()) << bytes.error();
  auto installed = updater.install(update, contents(*bytes));
  ASSERT_TRUE(installed.ok()) << installed.error();
  // The script comes from the archive built for 2.5.0; before the install this file held "old".
  EXPECT_EQ(test_support::read_file(bundle / "perlune"), "#!/bin/sh\necho Perlune 2.5.0\n");
}

TEST(UpdaterPlatform, TargetAndBundle) {
  const auto target = current_target();
#if defined(__linux__) && defined(__x86_64__)
  // Spelled out here because the other tests take the key from current_target for both manifest
  // and updater, and so would not notice a wrong one.
  EXPECT_EQ(target, "linux-x86_64");
#elif defined(__linux__) && defined(__aarch64__)
  EXPECT_EQ(target, "linux-aarch64");
#endif
#if defined(__APPLE__)
  EXPECT_EQ(bundle_of_executable("/Applications/Perlune.app/Contents/MacOS/perlune"),
            "/Applications/Perlune.app");
#else
  // Outside macOS only the file name is dropped: the last "perlune" is the executable, the one
  // before it the bundle folder.
  EXPECT_EQ(bundle_of_executable("/opt/perlune/lib/perlune/perlune"), "/opt/perlune/lib/perlune");
#endif
}

}  // namespace
}  // namespace perlune::updater
