#include "services/updates/manager.hpp"

#include <exception>
#include <future>
#include <string_view>
#include <thread>
#include <utility>

#include "common/logging.hpp"
#include "host/updater/semver.hpp"

namespace perlune::updates {

namespace {

using nlohmann::json;

std::shared_ptr<spdlog::logger> logger() { return logging::get(kLogTarget); }

// Events are best effort: a page that cannot hear them changes nothing here.
void send(const host::App& app, std::string_view event, const json& payload) {
  try {
    app.emit(event, payload);
  } catch (...) {
  }
}

// The install blocks for seconds on disk work, so it gets a worker thread of
// its own; a worker that cannot start or that throws is an install error like
// any other.
Result<void> install_on_worker(const Env& env, const updater::Update& update,
                               std::span<const std::uint8_t> bytes) {
  try {
    std::packaged_task<Result<void>()> task([&] { return env.install(update, bytes); });
    auto done = task.get_future();
    std::thread worker(std::move(task));
    worker.join();
    return done.get();
  } catch (const std::exception& e) {
    return fail(e.what());
  }
}

}  // namespace

bool below_minimum(const updater::Update& update, const std::string& current_version) {
  if (!update.manifest || !update.manifest->is_object()) return false;
  const json& manifest = *update.manifest;
  const auto found = manifest.find("minimum_version");
  if (found == manifest.end() || !found->is_string()) return false;
  const std::string& value = found->get_ref<const std::string&>();
  std::string_view text = value;
  while (!text.empty() && text.front() == 'v') text.remove_prefix(1);
  auto minimum = updater::parse_version(text);
  if (!minimum) {
    // Quoted and escaped as JSON, so a hostile value cannot forge log lines.
    logger()->warn("ignoring malformed minimum_version {}: {}",
                   json(value).dump(-1, ' ', false, json::error_handler_t::replace),
                   minimum.error());
    return false;
  }
  auto current = updater::parse_version(current_version);
  if (!current) {
    logger()->warn("cannot compare minimum_version with the running version {}: {}",
                   current_version, current.error());
    return false;
  }
  return *current < *minimum;
}

Result<Staged> download(const host::App& app, const Env& env, const updater::Update& update,
                        std::stop_token stop) {
  std::uint64_t received = 0;
  auto archive = env.download(
      update,
      [&](std::uint64_t chunk, std::optional<std::uint64_t> total) {
        received += chunk;
        send(app, kProgressEvent, to_json(Progress{received, total}));
      },
      stop);
  if (stop.stop_requested()) return fail(kQuittingError);
  if (!archive) return fail(archive.error());
  if (env.installs_in_place()) {
    auto bytes = archive->view();
    if (!bytes) return fail(bytes.error());
    auto installed = install_on_worker(env, update, *bytes);
    if (!installed) return fail(installed.error());
    return Staged{update, std::nullopt};
  }
  return Staged{update, std::move(archive.value())};
}

Status check(const host::App& app, const std::shared_ptr<const Env>& env) {
  Status status;
  status.channel = env->channel();
  std::stop_token quit;
  if (auto state = app.try_state<UpdateState>()) {
    quit = state->quit.get_token();
    // A staging or an install in progress must not hold up the page.
    std::unique_lock lock(state->lock, std::try_to_lock);
    if (lock.owns_lock() && state->staged) status.ready = state->staged->update.version;
  }
  // Quitting ends the fetch, so a slow server never keeps the process.
  auto fetched = env->fetch(quit);
  if (!fetched) {
    logger()->warn("update check failed; continuing on the current version: {}", fetched.error());
    return status;
  }
  if (!fetched->has_value()) return status;
  const updater::Update& update = fetched->value();
  status.required = below_minimum(update, env->current_version);
  if (status.channel == Channel::Self) {
    // The task may outlive the process's orderly exit, so it takes its
    // logger now rather than looking it up later.
    env->spawn([app, env, update, log = logger()] {
      try {
        stage(app, *env, update, log);
      } catch (const std::exception& e) {
        log->warn("staging the update failed; will retry on the next check: {}", e.what());
      }
    });
  }
  return status;
}

void stage(const host::App& app, const Env& env, const updater::Update& update,
           std::shared_ptr<spdlog::logger> log) {
  if (!log) log = logger();
  auto state = app.try_state<UpdateState>();
  if (!state) return;
  std::unique_lock lock(state->lock);
  if (state->quit.stop_requested()) return;
  if (state->staged && state->staged->update.version == update.version) return;
  const std::string version = update.version;
  auto staged = download(app, env, update, state->quit.get_token());
  if (state->quit.stop_requested()) return;  // nothing to retry: the app is quitting
  if (!staged) {
    log->warn("staging the update failed; will retry on the next check: {}", staged.error());
    return;
  }
  state->staged = std::move(staged.value());
  lock.unlock();
  send(app, kReadyEvent, json(version));
}

Result<void> apply(const host::App& app, const Env& env) {
  if (env.channel() != Channel::Self) return fail(kStoreChannelError);
  auto state = app.try_state<UpdateState>();
  if (!state) return fail("the update manager has not started yet");
  // A second request must not queue up behind the first (and keep a worker).
  if (state->applying.exchange(true)) return fail(kBusyError);
  struct Done {
    std::atomic<bool>& flag;
    ~Done() { flag = false; }
  } done{state->applying};
  // A staging in progress finishes first; its result is used below.
  std::lock_guard lock(state->lock);
  if (state->quit.stop_requested()) return fail(kQuittingError);
  if (!state->staged) {
    auto fetched = env.fetch(state->quit.get_token());
    if (!fetched) return fail(fetched.error());
    if (!fetched->has_value()) return fail(kNoUpdateError);
    auto staged = download(app, env, fetched->value(), state->quit.get_token());
    if (!staged) return fail(staged.error());
    state->staged = std::move(staged.value());
  }
  Staged& staged = *state->staged;
  // The user quit while this waited or downloaded: nothing more is installed.
  if (state->quit.stop_requested()) return fail(kQuittingError);
  if (staged.archive) {
    // On failure the archive stays staged, so the next apply tries again.
    auto bytes = staged.archive->view();
    if (!bytes) return fail(bytes.error());
    auto installed = env.install(staged.update, *bytes);
    if (!installed) return fail(installed.error());
    staged.archive.reset();  // in place now: a repeated apply only restarts
  }
  app.restart();
  return {};
}

}  // namespace perlune::updates
