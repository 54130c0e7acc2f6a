// The update manager against the real updater library, a loopback release
// server and a bundle folder on disk.
#include "services/updates/updater_env.hpp"

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <thread>

#include <boost/asio/io_context.hpp>

#include "host/app_core.hpp"
#include "host/testing/fake_platform.hpp"
#include "host/updater/minisign.hpp"
#include "host/updater/updater_test_support.hpp"
#include "services/testing/log_capture.hpp"
#include "tests/support/files.hpp"

namespace perlune::updates {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using updater::testing::Answer;

using test_support::read_file;

class UpdaterEnvTest : public ::testing::Test {
 protected:
  void SetUp() override {
    fs::create_directories(bundle_);
    std::ofstream(bundle_ / "perlune") << "old";
    fs::permissions(bundle_ / "perlune", fs::perms(0755));
    app_.manage(std::make_shared<UpdateState>());

    updater::Config config;
    config.endpoints = {server_.url("/release.json")};
    config.public_key = updater::minisign::public_key_setting(keys_.public_key);
    config.current_version = "2.4.1";
    config.target = updater::current_target();
    config.bundle = bundle_;
    auto env = updater_env(config, bundle_ / "perlune");
    // Join the staging tasks instead of leaving them detached.
    env->spawn = [this](std::function<void()> task) { spawned_.emplace_back(std::move(task)); };
    env_ = env;
  }
  void TearDown() override { join_staging(); }

  void join_staging() {
    for (auto& t : spawned_) t.join();
    spawned_.clear();
  }

  std::string signature(const std::vector<std::uint8_t>& data, const std::string& version,
                        const updater::minisign::SecretKey& key) {
    auto sig = updater::minisign::sign(key, data, "timestamp:1\tfile:a.tar.gz\tversion:" + version);
    const std::string file = updater::minisign::signature_file(*sig);
    return updater::minisign::base64_encode(
        std::span(reinterpret_cast<const std::uint8_t*>(file.data()), file.size()));
  }

  void publish(const std::string& version, json extra = json::object(),
               const updater::minisign::SecretKey* signer = nullptr) {
    archive_ = updater::testing::bundle_archive(version);
    server_.answer("/a.tar.gz", Answer{200, std::string(archive_.begin(), archive_.end())});
    json manifest = {
        {"version", version},
        {"notes", "notes"},
        {"pub_date", "2026-12-01T10:00:00Z"},
        {"platforms",
         {{updater::current_target(),
           {{"url", server_.url("/a.tar.gz")},
            {"signature", signature(archive_, version, signer ? *signer : keys_.secret_key)},
            {"size", archive_.size()}}}}}};
    manifest.update(extra);
    manifest_text_ = manifest.dump();
    server_.answer("/release.json", Answer{200, manifest_text_});
  }

  std::vector<json> events(const std::string& name) {
    std::vector<json> out;
    for (const auto& [event, payload] : platform_->emitted)
      if (event == name) out.push_back(payload);
    return out;
  }

  bool no_probe_left() {
    for (const fs::path& d : {bundle_, dir_.path()})
      for (const auto& entry : fs::directory_iterator(d))
        if (entry.path().filename().string().starts_with(".perlune-write-probe-")) return false;
    return true;
  }

  updater::minisign::KeyPair keys_ = updater::minisign::generate_key_pair();
  updater::testing::LoopbackServer server_;
  updater::testing::TempDir dir_;
  fs::path bundle_ = dir_.path() / "perlune";
  std::vector<std::uint8_t> archive_;
  std::string manifest_text_;  // of the last publish()
  std::shared_ptr<host::testing::FakePlatform> platform_ =
      std::make_shared<host::testing::FakePlatform>();
  boost::asio::io_context io_;
  host::App app_ = host::make_app(platform_, host::Paths{}, io_, "2.4.1");
  std::shared_ptr<const Env> env_;
  std::vector<std::thread> spawned_;
  perlune::testing::LogCapture log_{kLogTarget};
};

TEST_F(UpdaterEnvTest, ANewerReleaseIsStagedIntoAWritableBundleAndApplyRestartsIntoIt) {
  publish("2.5.0", {{"minimum_version", "v2.5.0"}});
  const Status first = check(app_, env_);
  EXPECT_EQ(to_json(first).dump(), R"({"channel":"self","ready":null,"required":true})");
  join_staging();

  EXPECT_EQ(read_file(bundle_ / "perlune"), "#!/bin/sh\necho Perlune 2.5.0\n");
  EXPECT_EQ(read_file(bundle_ / "watcher"), "watcher 2.5.0");
  EXPECT_EQ(events(kReadyEvent), std::vector<json>{"2.5.0"});
  const auto progress = events(kProgressEvent);
  ASSERT_FALSE(progress.empty());
  EXPECT_EQ(progress.back(), (json{{"received", archive_.size()}, {"total", archive_.size()}}));
  EXPECT_TRUE(no_probe_left());

  // The next check sees the staged version and stages nothing again.
  EXPECT_EQ(check(app_, env_).ready, "2.5.0");
  join_staging();
  EXPECT_EQ(events(kReadyEvent).size(), 1u);

  ASSERT_TRUE(apply(app_, *env_).ok());
  EXPECT_EQ(platform_->restarts, 1);
}

TEST_F(UpdaterEnvTest, AReleaseThatIsNotNewerRequiresNothingWhateverItsMinimum) {
  publish("2.4.1", {{"minimum_version", "3.0.0"}});
  const Status status = check(app_, env_);
  EXPECT_FALSE(status.required);
  EXPECT_TRUE(spawned_.empty());
  EXPECT_EQ(read_file(bundle_ / "perlune"), "old");

  auto applied = apply(app_, *env_);
  ASSERT_FALSE(applied.ok());
  EXPECT_EQ(applied.error(), "no update is available");
}

TEST_F(UpdaterEnvTest, AnArchiveSignedByAnotherKeyIsNeverInstalled) {
  const auto stranger = updater::minisign::generate_key_pair();
  publish("2.5.0", json::object(), &stranger.secret_key);
  EXPECT_FALSE(check(app_, env_).required);
  join_staging();
  EXPECT_EQ(read_file(bundle_ / "perlune"), "old");
  EXPECT_TRUE(events(kReadyEvent).empty());
  bool warned = false;
  for (const auto& line : log_->lines())
    warned |= line.text.starts_with("staging the update failed; will retry on the next check: ");
  EXPECT_TRUE(warned);

  auto applied = apply(app_, *env_);
  ASSERT_FALSE(applied.ok());
  EXPECT_EQ(platform_->restarts, 0);
  EXPECT_EQ(read_file(bundle_ / "perlune"), "old");
}

TEST_F(UpdaterEnvTest, ApplyWithNothingStagedDownloadsInstallsAndRestarts) {
  publish("2.5.0");
  ASSERT_TRUE(apply(app_, *env_).ok());
  EXPECT_EQ(read_file(bundle_ / "perlune"), "#!/bin/sh\necho Perlune 2.5.0\n");
  EXPECT_FALSE(events(kProgressEvent).empty());
  EXPECT_EQ(platform_->restarts, 1);
}

TEST_F(UpdaterEnvTest, AFailedDownloadAnswersTheStatus) {
  publish("2.5.0");
  server_.answer("/a.tar.gz", Answer{404, "gone"});
  auto applied = apply(app_, *env_);
  ASSERT_FALSE(applied.ok());
  EXPECT_EQ(applied.error(), "Download request failed with status: 404");
  EXPECT_EQ(platform_->restarts, 0);
}

TEST_F(UpdaterEnvTest, AMissingManifestGivesAStatusWithoutAnUpdate) {
  updater::Config config;
  config.endpoints = {server_.url("/missing.json")};
  config.public_key = updater::minisign::public_key_setting(keys_.public_key);
  config.current_version = "2.4.1";
  config.target = updater::current_target();
  config.bundle = bundle_;
  const Status status = check(app_, updater_env(config, bundle_ / "perlune"));
  EXPECT_EQ(to_json(status).dump(), R"({"channel":"self","ready":null,"required":false})");
  bool warned = false;
  for (const auto& line : log_->lines())
    warned |= line.text.starts_with("update check failed; continuing on the current version: ");
  EXPECT_TRUE(warned);
}

TEST_F(UpdaterEnvTest, ADeeplyNestedManifestIsRefusedAndNothingIsStaged) {
  publish("2.5.0");
  // Under the manifest's size cap; a tree this deep would overflow a
  // thread's stack the first time it is copied or printed.
  const std::size_t depth = 400000;
  std::string body = manifest_text_;
  body.pop_back();  // the closing brace
  body += R"(,"history":)" + std::string(depth, '[') + std::string(depth, ']') + "}";
  server_.answer("/release.json", Answer{200, body});

  const Status status = check(app_, env_);
  join_staging();
  EXPECT_EQ(to_json(status).dump(), R"({"channel":"self","ready":null,"required":false})");
  EXPECT_TRUE(spawned_.empty());
  bool named = false;
  for (const auto& line : log_->lines())
    named |= line.text.find("the manifest is not JSON nested at most 64 levels deep") !=
             std::string::npos;
  EXPECT_TRUE(named);
  EXPECT_EQ(read_file(bundle_ / "perlune"), "old");
}

TEST_F(UpdaterEnvTest, QuittingEndsAManifestFetchThatGetsNoAnswer) {
  updater::testing::StallingServer silent("");
  auto accepted = silent.accepted();
  updater::Config config;
  config.endpoints = {silent.url(), server_.url("/release.json")};
  config.public_key = updater::minisign::public_key_setting(keys_.public_key);
  config.current_version = "2.4.1";
  config.target = updater::current_target();
  config.bundle = bundle_;
  publish("2.5.0");
  auto env = updater_env(config, bundle_ / "perlune");

  std::optional<Status> status;
  std::thread checking([&] { status = check(app_, env); });
  accepted.wait();  // the request is in flight
  app_.state<UpdateState>().quit.request_stop();
  checking.join();

  ASSERT_TRUE(status);
  EXPECT_EQ(to_json(*status).dump(), R"({"channel":"self","ready":null,"required":false})");
  EXPECT_TRUE(log_->contains(
      spdlog::level::warn,
      "update check failed; continuing on the current version: the request was stopped"));
  // The mirror is not tried once the user has quit.
  EXPECT_TRUE(server_.paths().empty());
}

}  // namespace
}  // namespace perlune::updates
