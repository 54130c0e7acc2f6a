/*
 * Runs the update manager against an in-memory updater and a fake platform, and checks what is
 * staged, installed, announced, logged and restarted. A test sets up FakeUpdater, turns it into an
 * Env and passes that to check, stage or apply; the results are read back from the shared
 * UpdateState, the fake's counters and the emitted events. Background stagings run on real
 * threads, so the timing tests hold a download open, wait until it has begun, act, and then let it
 * go. Spawned tasks are joined before their counters and events are read.
 */
#include "services/updates/manager.hpp"

#include <gtest/gtest.h>

#include <condition_variable>
#include <future>
#include <mutex>
#include <thread>

#include <boost/asio/io_context.hpp>

#include "host/app_core.hpp"
#include "host/testing/fake_platform.hpp"
#include "services/testing/log_capture.hpp"

namespace perlune::updates {
namespace {

using nlohmann::json;
using perlune::testing::LogCapture;

// The manifest starts with the version and an empty platform list, and `extra` is merged over it,
// so a caller can add minimum_version or replace a member. The last character of `version` also
// becomes the fill byte of the fake's archive.
updater::Update release(const std::string& version, json extra = json::object()) {
  updater::Update update;
  update.version = version;
  update.url = "https://downloads.example/perlune-" + version + ".tar.gz";
  update.signature = "c2lnbmF0dXJl";
  json manifest = {{"version", version}, {"platforms", json::object()}};
  manifest.update(extra);
  update.manifest = std::make_shared<const json>(std::move(manifest));
  return update;
}

using Fetched = Result<std::optional<updater::Update>>;

// Stands in for the updater library and the installed bundle. Downloads can
// be held open to catch the manager in the middle of a staging.
class FakeUpdater : public std::enable_shared_from_this<FakeUpdater> {
 public:
  struct Installed {
    std::string version;
    std::vector<std::uint8_t> bytes;
  };

  // These settings are written without the mutex, so a test changes them only while no other
  // thread is using the fake.
  Channel channel = Channel::Self;
  bool in_place = false;
  // The defaults make a seven-byte archive in two pieces, reported as 3 of 7 and then 7 of 7.
  std::vector<std::uint64_t> chunks{3, 4};
  std::optional<std::uint64_t> total = 7;

  // The same answer is given to each later fetch until another is offered.
  void offer(Fetched fetched) {
    std::lock_guard lock(mutex_);
    fetched_ = std::move(fetched);
  }
  // The error applies to each later download until it is replaced; an empty one lets downloads
  // succeed again. fail_installs works the same way.
  void fail_downloads(std::string error) {
    std::lock_guard lock(mutex_);
    download_error_ = std::move(error);
  }
  void fail_installs(std::string error) {
    std::lock_guard lock(mutex_);
    install_error_ = std::move(error);
  }
  void hold_downloads() {
    std::lock_guard lock(mutex_);
    held_ = true;
  }
  void release_downloads() {
    {
      // The inner scope gives up the mutex before the notify, so a woken download can take it
      // straight away.
      std::lock_guard lock(mutex_);
      held_ = false;
    }
    cv_.notify_all();
  }
  // The count is a running total since the fake was made. A download is counted on entry, before
  // it waits on the hold, so on return the manager is inside env.download and still holds the
  // state's lock.
  void wait_until_downloading(int count) {
    std::unique_lock lock(mutex_);
    cv_.wait(lock, [&] { return downloads_ >= count; });
  }
  void join_spawned() {
    for (;;) {
      std::thread t;
      {
        // One thread is taken out under the mutex and joined outside it. Its task needs this same
        // mutex to download or install, so joining with the mutex held would deadlock.
        std::lock_guard lock(mutex_);
        if (spawned_.empty()) return;
        t = std::move(spawned_.front());
        spawned_.erase(spawned_.begin());
      }
      t.join();
    }
  }
  int fetches() {
    std::lock_guard lock(mutex_);
    return fetches_;
  }
  int downloads() {
    std::lock_guard lock(mutex_);
    return downloads_;
  }
  int spawns() {
    std::lock_guard lock(mutex_);
    return spawns_;
  }
  // Downloads that found the stop requested when they were let go.
  int stopped_downloads() {
    std::lock_guard lock(mutex_);
    return stopped_downloads_;
  }
  // Runs once the last chunk has arrived, before the download answers.
  std::function<void()> after_download;
  // Returns a copy, so the caller can inspect it after the mutex is released.
  std::vector<Installed> installed() {
    std::lock_guard lock(mutex_);
    return installed_;
  }

  std::shared_ptr<const Env> env(const std::string& current_version = "2.4.1") {
    // The fake must already be owned by a shared_ptr, or this throws. The closures share that
    // ownership, so a spawned task that holds the Env also keeps the fake alive. Tests that spawn
    // call join_spawned before dropping the fake, so its destructor does not run on one of the
    // threads it has to join.
    auto self = shared_from_this();
    auto e = std::make_shared<Env>();
    e->current_version = current_version;
    e->channel = [self] { return self->channel; };
    e->installs_in_place = [self] { return self->in_place; };
    // The stop token is ignored because the answer is ready at once; the quitting tests exercise
    // the stop through download instead.
    e->fetch = [self](std::stop_token) {
      std::lock_guard lock(self->mutex_);
      ++self->fetches_;
      return self->fetched_;
    };
    e->download = [self](const updater::Update& update, const updater::ProgressFn& on_chunk,
                         std::stop_token stop) { return self->download(update, on_chunk, stop); };
    e->install = [self](const updater::Update& update,
                        std::span<const std::uint8_t> bytes) -> Result<void> {
      std::lock_guard lock(self->mutex_);
      // A refused install returns before it is recorded, so installed_ lists successes only.
      if (!self->install_error_.empty()) return fail(self->install_error_);
      self->installed_.push_back({update.version, {bytes.begin(), bytes.end()}});
      return {};
    };
    e->spawn = [self](std::function<void()> task) {
      std::lock_guard lock(self->mutex_);
      ++self->spawns_;
      // The thread starts at once and is kept for join_spawned; spawns_ still counts it after it
      // has been joined.
      self->spawned_.emplace_back(std::move(task));
    };
    return e;
  }

  // Destroying a std::thread that is still joinable ends the process, so leftovers are joined
  // first.
  ~FakeUpdater() { join_spawned(); }

 private:
  Result<updater::ArchiveFile> download(const updater::Update& update,
                                        const updater::ProgressFn& on_chunk,
                                        const std::stop_token& stop) {
    std::unique_lock lock(mutex_);
    // Counted and announced before the wait below, so wait_until_downloading can return while the
    // download is still held.
    ++downloads_;
    cv_.notify_all();
    // Bounded, so a manager that waits where it should not fails instead of hanging.
    cv_.wait_for(lock, std::chrono::seconds(20), [&] { return !held_; });
    // As the real download: a stop request ends it without the archive.
    if (stop.stop_requested()) {
      ++stopped_downloads_;
      return fail("the request was stopped");
    }
    if (!download_error_.empty()) return fail(download_error_);
    // Settings are copied under the mutex, which is then released: the chunk callback and
    // after_download run code from outside the fake, and other threads may want the counters
    // meanwhile.
    const auto pieces = chunks;
    const auto length = total;
    lock.unlock();
    auto file = updater::ArchiveFile::create(std::filesystem::temp_directory_path());
    if (!file) return fail(file.error());
    for (std::uint64_t chunk : pieces) {
      // Each piece repeats the version's last character, so 2.5.0 with chunks 3 and 4 gives seven
      // '0' bytes. A chunk of 0 appends nothing but still reports progress.
      const std::vector<std::uint8_t> piece(chunk,
                                            static_cast<std::uint8_t>(update.version.back()));
      if (auto written = file->append(piece); !written) return fail(written.error());
      on_chunk(chunk, length);
    }
    // This comes after the stop check above, so a stop requested here still yields a complete
    // archive, and the manager's own check has to turn it down.
    if (after_download) after_download();
    return file;
  }

  std::mutex mutex_;
  std::condition_variable cv_;
  // By default the fetch succeeds and finds no newer release, which apply answers with
  // kNoUpdateError.
  Fetched fetched_ = std::optional<updater::Update>();
  std::string download_error_, install_error_;
  bool held_ = false;
  int fetches_ = 0, downloads_ = 0, spawns_ = 0, stopped_downloads_ = 0;
  std::vector<Installed> installed_;
  std::vector<std::thread> spawned_;
};

// Gives each test a fresh application, state and fake. The fixture keeps its own pointer to the
// state it hands to the application, so tests can look at what the manager staged.
class ManagerTest : public ::testing::Test {
 protected:
  void SetUp() override { app_.manage(state_); }

  // Payloads come back in the order they were emitted. Tests call this after the background work
  // is joined, since a task may otherwise still be emitting.
  std::vector<json> events(const std::string& name) {
    std::vector<json> out;
    for (const auto& [event, payload] : platform_->emitted)
      if (event == name) out.push_back(payload);
    return out;
  }
  // Takes the state's lock and so waits for a running staging; calling it while a download is held
  // would block until the fake's time limit lets the download go.
  std::optional<std::string> staged_version() {
    std::lock_guard lock(state_->lock);
    if (!state_->staged) return std::nullopt;
    return state_->staged->update.version;
  }
  // The staged archive's bytes; none when nothing waits to be installed.
  std::optional<std::vector<std::uint8_t>> staged_bytes() {
    std::lock_guard lock(state_->lock);
    // After an in-place install a version is staged without an archive, so this answers none while
    // staged_version still names it.
    if (!state_->staged || !state_->staged->archive) return std::nullopt;
    auto bytes = state_->staged->archive->view();
    if (!bytes) return std::nullopt;
    return std::vector<std::uint8_t>(bytes->begin(), bytes->end());
  }

  // The platform and the io_context are declared before app_ because its initialiser uses them,
  // and members are destroyed in reverse order, so they also outlast it.
  std::shared_ptr<host::testing::FakePlatform> platform_ =
      std::make_shared<host::testing::FakePlatform>();
  boost::asio::io_context io_;
  host::App app_ = host::make_app(platform_, host::Paths{}, io_, "2.4.1");
  std::shared_ptr<UpdateState> state_ = std::make_shared<UpdateState>();
  std::shared_ptr<FakeUpdater> fake_ = std::make_shared<FakeUpdater>();
  LogCapture log_{kLogTarget};
};

// Comparing the dumped text pins the order of the members and shows that an absent value is
// written as null instead of being left out.
TEST(UpdateRecords, SerialiseWithTheirMembersInOrder) {
  EXPECT_EQ(to_json(Status{Channel::Self, std::nullopt, false}).dump(),
            R"({"channel":"self","ready":null,"required":false})");
  EXPECT_EQ(to_json(Status{Channel::MacAppStore, "2.5.0", true}).dump(),
            R"({"channel":"mac-app-store","ready":"2.5.0","required":true})");
  EXPECT_EQ(to_json(Status{Channel::MicrosoftStore, std::nullopt, false})["channel"],
            "microsoft-store");
  EXPECT_EQ(to_json(Progress{7, std::nullopt}).dump(), R"({"received":7,"total":null})");
  EXPECT_EQ(to_json(Progress{0, 1u << 20}).dump(), R"({"received":0,"total":1048576})");
}

TEST_F(ManagerTest, BelowMinimumComparesTheReleasesMinimumWithTheRunningVersion) {
  struct Case {
    std::string running;
    json minimum;  // null: the member is absent
    bool below;
    bool warns;
  };
  // Pre-release numbers compare as numbers: beta.10 is above beta.2 although it sorts first as
  // text. "vv2.4.2" loses both letters and becomes 2.4.2, above 2.4.1, while "V2.4.2" keeps its
  // capital, fails to parse and is ignored with a warning.
  const std::vector<Case> cases = {
      {"2.4.1", nullptr, false, false},
      {"2.4.1", 3, false, false},  // not a string
      {"2.4.1", "2.4.1", false, false},
      {"2.4.1", "2.4.0", false, false},
      {"2.4.1", "2.4.2", true, false},
      {"2.4.1", "3.0.0", true, false},
      {"2.4.1", "v2.4.2", true, false},
      {"2.4.1", "vv2.4.2", true, false},  // every leading lower-case v goes
      {"2.4.1", "v2.4.1", false, false},
      {"2.4.1", "V2.4.2", false, true},
      {"2.4.1", "2.4", false, true},
      {"2.4.1", "", false, true},
      {"2.4.1", "2.4.2 ", false, true},
      {"1.4.0-beta.2", "1.4.0", true, false},  // a pre-release is below its release
      {"1.4.0-beta.2", "1.4.0-beta.10", true, false},
      {"1.4.0", "1.4.0-beta.2", false, false},
      {"2.4.1", "2.4.1+build.5", true, false},  // build metadata breaks the last tie
      {"2.4.1+build.5", "2.4.1", false, false},
  };
  for (const auto& c : cases) {
    json extra = json::object();
    if (!c.minimum.is_null()) extra["minimum_version"] = c.minimum;
    // A new capture for each case, so the line count below covers this call alone.
    LogCapture capture(kLogTarget);
    EXPECT_EQ(below_minimum(release("9.0.0", extra), c.running), c.below)
        << c.running << " / " << c.minimum.dump();
    const auto lines = capture->lines();
    if (c.warns) {
      ASSERT_EQ(lines.size(), 1u) << c.minimum.dump();
      EXPECT_EQ(lines[0].level, spdlog::level::warn);
      // Searching backwards from position 0 can match only at the start, so this is a prefix test.
      // The value must appear in its quoted JSON form.
      EXPECT_EQ(
          lines[0].text.rfind("ignoring malformed minimum_version " + c.minimum.dump() + ": ", 0),
          0u)
          << lines[0].text;
      // The fixed words take 35 characters and the colon with its space 2, making 37 besides the
      // value; a length above 38 therefore needs at least two characters of parser error.
      EXPECT_GT(lines[0].text.size(), 38 + c.minimum.dump().size()) << "the error is named";
    } else {
      EXPECT_TRUE(lines.empty()) << c.minimum.dump();
    }
  }
  // A manifest that is not an object, or is missing, sets no minimum and must not be searched for
  // one.
  updater::Update odd = release("9.0.0");
  odd.manifest = std::make_shared<const json>(json::array({1, 2}));
  EXPECT_FALSE(below_minimum(odd, "2.4.1"));
  odd.manifest = nullptr;
  EXPECT_FALSE(below_minimum(odd, "2.4.1"));
}

TEST_F(ManagerTest, CheckAnswersAStatusForEveryOutcomeOfTheFetch) {
  struct Case {
    const char* name;
    Channel channel;
    Fetched fetched;
    bool required;
    bool stages;
  };
  const std::vector<Case> cases = {
      {"unreachable", Channel::Self, fail("connection refused"), false, false},
      // The manifest was not newer, so its minimum is never consulted.
      {"not newer", Channel::Self, std::optional<updater::Update>(), false, false},
      {"newer", Channel::Self, std::optional(release("2.5.0")), false, true},
      {"newer, required", Channel::Self,
       std::optional(release("2.5.0", {{"minimum_version", "2.5.0"}})), true, true},
      {"store copy", Channel::MacAppStore,
       std::optional(release("2.5.0", {{"minimum_version", "v2.5.0"}})), true, false},
  };
  for (const auto& c : cases) {
    // Each case gets its own application, state and fake, so a version staged by one case cannot
    // show up as ready in the next.
    auto platform = std::make_shared<host::testing::FakePlatform>();
    host::App app = host::make_app(platform, host::Paths{}, io_, "2.4.1");
    app.manage(std::make_shared<UpdateState>());
    auto fake = std::make_shared<FakeUpdater>();
    fake->channel = c.channel;
    fake->offer(c.fetched);
    LogCapture capture(kLogTarget);
    const Status status = check(app, fake->env());
    EXPECT_EQ(status.channel, c.channel) << c.name;
    // Even the cases that stage answer no ready version: check reads the staged version before it
    // fetches and spawns.
    EXPECT_EQ(status.ready, std::nullopt) << c.name;
    EXPECT_EQ(status.required, c.required) << c.name;
    // The two sides agree only if the warning appears for the failed fetch and for no other
    // outcome.
    EXPECT_EQ(capture->contains(spdlog::level::warn,
                                "update check failed; continuing on the current version: "
                                "connection refused"),
              !c.fetched.ok())
        << c.name;
    // The download and the ready event belong to the spawned task, so it must end before they are
    // counted.
    fake->join_spawned();
    EXPECT_EQ(fake->spawns(), c.stages ? 1 : 0) << c.name;
    EXPECT_EQ(fake->downloads(), c.stages ? 1 : 0) << c.name;
    std::vector<json> ready;
    for (const auto& [event, payload] : platform->emitted)
      if (event == kReadyEvent) ready.push_back(payload);
    EXPECT_EQ(ready, c.stages ? std::vector<json>{"2.5.0"} : std::vector<json>{}) << c.name;
  }
}

TEST_F(ManagerTest, TwoChecksDuringAStagingSeeItOnlyOnceItIsDone) {
  fake_->offer(std::optional(release("2.5.0")));
  fake_->hold_downloads();
  auto env = fake_->env();

  EXPECT_EQ(check(app_, env).ready, std::nullopt);
  // Without this wait the second check could run before the staging has taken the lock, and the
  // busy case would go untested.
  fake_->wait_until_downloading(1);
  // The staging holds the lock: the check does not wait, and reads no version.
  EXPECT_EQ(check(app_, env).ready, std::nullopt);
  fake_->release_downloads();
  fake_->join_spawned();

  EXPECT_EQ(check(app_, env).ready, "2.5.0");
  fake_->join_spawned();
  // Each of the three checks spawns a task, since check does not look at what is staged before
  // spawning; stage itself drops the repeats once it has the lock.
  EXPECT_EQ(fake_->spawns(), 3);
  EXPECT_EQ(fake_->downloads(), 1);  // the later tasks found the version staged
  EXPECT_EQ(events(kReadyEvent), std::vector<json>{"2.5.0"});
  // Progress carries the running sum, not the size of the chunk: 3, then 3 + 4 = 7.
  EXPECT_EQ(events(kProgressEvent),
            (std::vector<json>{{{"received", 3}, {"total", 7}}, {{"received", 7}, {"total", 7}}}));
  ASSERT_TRUE(state_->staged.has_value());
  EXPECT_EQ(staged_bytes(), std::vector<std::uint8_t>(7, '0'));
  EXPECT_TRUE(fake_->installed().empty());  // the bundle is not writable: install waits for apply
}

TEST_F(ManagerTest, AFailedStagingKeepsThePreviousOneAndANewerOneReplacesIt) {
  auto env = fake_->env();
  stage(app_, *env, release("2.5.0"));
  ASSERT_EQ(staged_version(), "2.5.0");

  fake_->fail_downloads("Download request failed with status: 404");
  stage(app_, *env, release("2.6.0"));
  // The staged update is replaced only after a download succeeds, so the failed 2.6.0 leaves 2.5.0
  // ready to install.
  EXPECT_EQ(staged_version(), "2.5.0");
  EXPECT_EQ(staged_bytes(), std::vector<std::uint8_t>(7, '0'));
  EXPECT_TRUE(log_->contains(spdlog::level::warn,
                             "staging the update failed; will retry on the next check: "
                             "Download request failed with status: 404"));

  fake_->fail_downloads("");
  stage(app_, *env, release("2.6.0"));
  EXPECT_EQ(staged_version(), "2.6.0");
  EXPECT_EQ(events(kReadyEvent), (std::vector<json>{"2.5.0", "2.6.0"}));
}

TEST_F(ManagerTest, AWritableBundleIsUpdatedWhileStagingAndApplyOnlyRestarts) {
  fake_->in_place = true;
  auto env = fake_->env();
  stage(app_, *env, release("2.5.0"));
  ASSERT_EQ(fake_->installed().size(), 1u);
  EXPECT_EQ(fake_->installed()[0].version, "2.5.0");
  EXPECT_EQ(fake_->installed()[0].bytes.size(), 7u);
  ASSERT_EQ(staged_version(), "2.5.0");
  // The bytes were installed during staging, so no archive is kept; that absence is what makes
  // apply skip the install and go straight to the restart.
  EXPECT_EQ(staged_bytes(), std::nullopt);
  EXPECT_EQ(events(kReadyEvent), std::vector<json>{"2.5.0"});

  ASSERT_TRUE(apply(app_, *env).ok());
  EXPECT_EQ(fake_->installed().size(), 1u);
  EXPECT_EQ(platform_->restarts, 1);
}

TEST_F(ManagerTest, AFailedInPlaceInstallStagesNothing) {
  fake_->in_place = true;
  fake_->fail_installs("cannot swap the bundle");
  stage(app_, *fake_->env(), release("2.5.0"));
  // The install runs inside the manager's download step, so its failure counts as a failed staging
  // and the state is left untouched.
  EXPECT_EQ(staged_version(), std::nullopt);
  EXPECT_TRUE(events(kReadyEvent).empty());
  EXPECT_TRUE(log_->contains(spdlog::level::warn,
                             "staging the update failed; will retry on the next check: "
                             "cannot swap the bundle"));
}

TEST_F(ManagerTest, ApplyRefusesStoreCopiesAndAnswersWhenThereIsNothingToInstall) {
  fake_->channel = Channel::MacAppStore;
  auto answer = apply(app_, *fake_->env());
  ASSERT_FALSE(answer.ok());
  EXPECT_EQ(answer.error(), "this install is updated by its store");
  // The channel is checked before anything else, so a store copy does not even reach the network.
  EXPECT_EQ(fake_->fetches(), 0);

  fake_->channel = Channel::Self;
  // Each apply here gets its own answer and not kBusyError, because the applying flag is cleared
  // on every way out, failures included.
  answer = apply(app_, *fake_->env());
  ASSERT_FALSE(answer.ok());
  EXPECT_EQ(answer.error(), "no update is available");

  fake_->offer(fail("no release manifest answered: connection refused"));
  answer = apply(app_, *fake_->env());
  ASSERT_FALSE(answer.ok());
  EXPECT_EQ(answer.error(), "no release manifest answered: connection refused");

  fake_->offer(std::optional(release("2.5.0")));
  fake_->fail_downloads("Download request failed with status: 500");
  answer = apply(app_, *fake_->env());
  ASSERT_FALSE(answer.ok());
  EXPECT_EQ(answer.error(), "Download request failed with status: 500");
  EXPECT_EQ(staged_version(), std::nullopt);
  EXPECT_EQ(platform_->restarts, 0);
}

TEST_F(ManagerTest, ApplyWithNothingStagedDownloadsInstallsAndRestarts) {
  fake_->offer(std::optional(release("2.5.0")));
  fake_->total = std::nullopt;  // a server that sends no length
  // The empty middle chunk still sends an event, with the sum unchanged: 5, 5, 7.
  fake_->chunks = {5, 0, 2};
  ASSERT_TRUE(apply(app_, *fake_->env()).ok());
  EXPECT_EQ(events(kProgressEvent), (std::vector<json>{{{"received", 5}, {"total", nullptr}},
                                                       {{"received", 5}, {"total", nullptr}},
                                                       {{"received", 7}, {"total", nullptr}}}));
  ASSERT_EQ(fake_->installed().size(), 1u);
  EXPECT_EQ(fake_->installed()[0].version, "2.5.0");
  EXPECT_EQ(fake_->installed()[0].bytes, std::vector<std::uint8_t>(7, '0'));
  EXPECT_EQ(platform_->restarts, 1);
  EXPECT_TRUE(events(kReadyEvent).empty());  // the page is restarting, not told of a staging
}

TEST_F(ManagerTest, AFailedInstallKeepsTheStagedUpdateForTheNextApply) {
  auto env = fake_->env();
  stage(app_, *env, release("2.5.0"));
  fake_->fail_installs("cannot install the update: /opt/perlune is not writable by this user");
  auto answer = apply(app_, *env);
  ASSERT_FALSE(answer.ok());
  EXPECT_EQ(answer.error(), "cannot install the update: /opt/perlune is not writable by this user");
  EXPECT_EQ(platform_->restarts, 0);
  ASSERT_EQ(staged_version(), "2.5.0");
  EXPECT_NE(staged_bytes(), std::nullopt);

  fake_->fail_installs("");
  ASSERT_TRUE(apply(app_, *env).ok());
  // The second apply installs the archive kept from the first attempt, so nothing is downloaded
  // again.
  EXPECT_EQ(fake_->downloads(), 1);
  ASSERT_EQ(fake_->installed().size(), 1u);
  EXPECT_EQ(fake_->installed()[0].bytes.size(), 7u);
  EXPECT_EQ(platform_->restarts, 1);
}

TEST_F(ManagerTest, ApplyWaitsForARunningStagingAndUsesItsResult) {
  fake_->offer(std::optional(release("2.5.0")));
  fake_->hold_downloads();
  auto env = fake_->env();
  (void)check(app_, env);
  // The staging must own the lock before apply starts; otherwise apply could get there first and
  // download the update itself.
  fake_->wait_until_downloading(1);
  auto applied = std::async(std::launch::async, [&] { return apply(app_, *env); });
  // It does not matter whether apply is already waiting for the lock: the staging holds it until
  // its result is stored, so apply finds 2.5.0 either way.
  fake_->release_downloads();
  ASSERT_TRUE(applied.get().ok());
  // The staging sends its ready event after releasing the lock, so apply can return while that
  // task is still running.
  fake_->join_spawned();
  EXPECT_EQ(fake_->downloads(), 1);
  ASSERT_EQ(fake_->installed().size(), 1u);
  EXPECT_EQ(fake_->installed()[0].version, "2.5.0");
  EXPECT_EQ(platform_->restarts, 1);
  // Progress from the one download only: nothing interleaved.
  EXPECT_EQ(events(kProgressEvent).size(), 2u);
}

TEST_F(ManagerTest, QuittingStopsDownloadsAndNothingIsInstalledAfterwards) {
  // The moments at which the quit arrives. The During cases stop a held download, which then ends
  // with an error; the Ends cases stop after the fake's own check, so a full archive reaches the
  // manager; the last has an archive staged before the quit.
  enum class When {
    DuringStaging,
    DuringApply,
    AsStagingDownloadEnds,
    AsApplyDownloadEnds,
    WithBytesStaged
  };
  struct Case {
    const char* name;
    When when;
    bool in_place;
    int stopped_downloads;  // downloads cut short by the stop
  };
  // The staging cases use in_place so that an install would follow the download at once if the
  // manager missed the stop.
  const Case cases[] = {
      {"quit while staging downloads", When::DuringStaging, true, 1},
      {"quit while apply downloads", When::DuringApply, false, 1},
      {"quit as a staging download ends", When::AsStagingDownloadEnds, true, 0},
      {"quit as an apply download ends", When::AsApplyDownloadEnds, false, 0},
      {"quit with an archive staged", When::WithBytesStaged, false, 0},
  };
  for (const auto& c : cases) {
    auto platform = std::make_shared<host::testing::FakePlatform>();
    host::App app = host::make_app(platform, host::Paths{}, io_, "2.4.1");
    auto state = std::make_shared<UpdateState>();
    app.manage(state);
    auto fake = std::make_shared<FakeUpdater>();
    fake->in_place = c.in_place;
    fake->offer(std::optional(release("2.5.0")));
    auto env = fake->env();
    LogCapture capture(kLogTarget);
    std::optional<Result<void>> applied;
    switch (c.when) {
      case When::DuringStaging:
      case When::DuringApply: {
        fake->hold_downloads();
        // Stays without a result in the staging case, which is why valid() is asked before get().
        std::future<Result<void>> running;
        if (c.when == When::DuringStaging)
          (void)check(app, env);
        else
          running = std::async(std::launch::async, [&] { return apply(app, *env); });
        fake->wait_until_downloading(1);
        // The stop has to come before the release, so that the woken download finds it requested
        // and counts itself as stopped.
        stop_for_exit(app);
        fake->release_downloads();
        fake->join_spawned();
        if (running.valid()) applied = running.get();
        break;
      }
      case When::AsStagingDownloadEnds:
        // This runs on the thread that holds the state's lock inside stage, so stop_for_exit must
        // not block on that lock. The apply case below is the same.
        fake->after_download = [&] { stop_for_exit(app); };
        stage(app, *env, release("2.5.0"));
        break;
      case When::AsApplyDownloadEnds:
        fake->after_download = [&] { stop_for_exit(app); };
        applied = apply(app, *env);
        break;
      case When::WithBytesStaged:
        stage(app, *env, release("2.5.0"));
        ASSERT_TRUE(state->staged.has_value()) << c.name;
        stop_for_exit(app);
        applied = apply(app, *env);
        break;
    }
    EXPECT_EQ(fake->stopped_downloads(), c.stopped_downloads) << c.name;
    EXPECT_TRUE(fake->installed().empty()) << c.name;
    EXPECT_EQ(platform->restarts, 0) << c.name;
    // Empty in the two staging cases, where apply was not called before the quit.
    if (applied) {
      ASSERT_FALSE(applied->ok()) << c.name;
      EXPECT_EQ(applied->error(), kQuittingError) << c.name;
    }
    // Nothing new is announced, and a stop is no failure to retry.
    bool announced = false;
    for (const auto& [event, payload] : platform->emitted) announced |= event == kReadyEvent;
    // With an archive already staged the ready event went out before the quit; in the other cases
    // there must be none.
    EXPECT_EQ(announced, c.when == When::WithBytesStaged) << c.name;
    for (const auto& line : capture->lines())
      EXPECT_NE(line.level, spdlog::level::warn) << c.name << ": " << line.text;
    // Later requests find the application quitting.
    stage(app, *env, release("2.6.0"));
    // The answer is kQuittingError and not kBusyError, which shows that the interrupted apply has
    // cleared its flag.
    auto later = apply(app, *env);
    ASSERT_FALSE(later.ok()) << c.name;
    EXPECT_EQ(later.error(), kQuittingError) << c.name;
    EXPECT_TRUE(fake->installed().empty()) << c.name;
  }
}

TEST_F(ManagerTest, ASecondApplyWhileOneRunsAnswersAtOnce) {
  fake_->offer(std::optional(release("2.5.0")));
  fake_->hold_downloads();
  auto env = fake_->env();
  auto first = std::async(std::launch::async, [&] { return apply(app_, *env); });
  // The first apply sets its flag before it downloads, so once the download has begun the second
  // is sure to find it set.
  fake_->wait_until_downloading(1);
  // Answered while the first still downloads: nothing waits behind it.
  auto second = apply(app_, *env);
  const int downloads_meanwhile = fake_->downloads();
  // Let go before the assertions: one that failed would leave the test, and the future's
  // destructor would then wait on a download still held.
  fake_->release_downloads();
  ASSERT_FALSE(second.ok());
  EXPECT_EQ(second.error(), "an update is already running");
  EXPECT_EQ(downloads_meanwhile, 1);
  ASSERT_TRUE(first.get().ok());
  EXPECT_EQ(fake_->installed().size(), 1u);
  EXPECT_EQ(platform_->restarts, 1);
  // Once the first has ended, apply is open again.
  ASSERT_TRUE(apply(app_, *env).ok());
  // The update stays staged without its archive after the first apply, so this one only restarts.
  EXPECT_EQ(platform_->restarts, 2);
}

TEST_F(ManagerTest, WithoutTheSharedStateCommandsStillAnswer) {
  boost::asio::io_context io;
  // No UpdateState is handed to this application, so check reports no ready version, the spawned
  // staging returns without downloading, and apply answers with an error.
  host::App bare = host::make_app(platform_, host::Paths{}, io, "2.4.1");
  fake_->offer(std::optional(release("2.5.0")));
  const Status status = check(bare, fake_->env());
  EXPECT_EQ(status.ready, std::nullopt);
  // The task holds a copy of the application, so it is joined before the local io_context goes out
  // of scope.
  fake_->join_spawned();
  EXPECT_FALSE(apply(bare, *fake_->env()).ok());
  EXPECT_EQ(platform_->restarts, 0);
}

}  // namespace
}  // namespace perlune::updates
