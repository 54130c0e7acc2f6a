#include "host/app.hpp"

#include <cstdio>
#include <cstdlib>
#include <typeinfo>

#include <nlohmann/json.hpp>

#include "host/app_core.hpp"

namespace perlune::host {

App::App(std::shared_ptr<detail::AppCore> core) : core_(std::move(core)) {}

App make_app(std::shared_ptr<Platform> platform, Paths paths, boost::asio::io_context& io,
             std::string version) {
  auto core = std::make_shared<detail::AppCore>();
  core->platform = std::move(platform);
  core->paths = std::move(paths);
  core->io = &io;
  core->version = std::move(version);
  return App(std::move(core));
}

bool App::manage_any(std::type_index type, std::any value) const {
  std::lock_guard lock(core_->registry_mutex);
  return core_->registry.try_emplace(type, std::move(value)).second;
}

const std::any& App::state_any(std::type_index type) const {
  if (const std::any* found = find_any(type)) return *found;
  // A lookup before registration is a bug in the caller, not a runtime
  // condition to recover from.
  std::fprintf(stderr, "perlune: state %s was looked up before it was registered\n", type.name());
  std::abort();
}

const std::any* App::find_any(std::type_index type) const {
  std::lock_guard lock(core_->registry_mutex);
  auto it = core_->registry.find(type);
  // Entries are never removed, so the address stays valid after unlocking.
  return it == core_->registry.end() ? nullptr : &it->second;
}

const Paths& App::paths() const { return core_->paths; }
Platform& App::platform() const { return *core_->platform; }
boost::asio::io_context& App::io() const { return *core_->io; }
const std::string& App::version() const { return core_->version; }

void App::emit(std::string_view event, const nlohmann::json& payload) const {
  core_->platform->emit(event, payload);
}

}  // namespace perlune::host
