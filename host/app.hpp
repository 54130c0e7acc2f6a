#pragma once
// The application handle: a cheap, copyable reference to the running
// application. Portable: no GTK or WebKit types appear here. The platform
// (GTK in host/gtk, a fake in tests) plugs in behind host::Platform.
#include <any>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <typeindex>
#include <unordered_map>

#include <nlohmann/json_fwd.hpp>

#include "common/result.hpp"

namespace boost::asio {
class io_context;
}

namespace perlune::host {

struct Position {
  int x = 0;
  int y = 0;
};

struct Monitor {
  Position position;  // physical pixels
  int width = 0;      // physical pixels
  int height = 0;
  double scale = 1.0;
};

struct WindowOptions {
  std::string label;
  std::string title;
  std::string url;  // path inside the app ("/window-names") or a full URL in dev mode
  int width = 800;  // logical pixels, inner size
  int height = 600;
  std::optional<std::pair<int, int>> min_size;
  std::optional<Position> position;  // logical pixels; none: the system places it
  bool resizable = true;
  bool minimisable = true;
  bool maximisable = true;
  bool always_on_top = false;
  bool focus = true;  // take focus when first shown
  bool visible = true;
};

// A window of the application; methods run on the main thread.
class Window {
 public:
  virtual ~Window() = default;
  virtual std::string label() const = 0;
  virtual void show() = 0;
  virtual void focus() = 0;
  virtual void unminimise() = 0;
  virtual void close() = 0;
  virtual void set_position(Position logical) = 0;
  virtual Position outer_position() const = 0;  // physical pixels
  virtual std::optional<Monitor> current_monitor() const = 0;
};

// What the platform layer provides to the portable handle.
class Platform {
 public:
  virtual ~Platform() = default;
  virtual std::shared_ptr<Window> window(std::string_view label) = 0;
  virtual Result<std::shared_ptr<Window>> create_window(const WindowOptions& options) = 0;
  // Sends an event with a JSON payload to every window's page. Any thread.
  virtual void emit(std::string_view event, const nlohmann::json& payload) = 0;
  // Runs work on the main (UI) thread. Any thread.
  virtual void run_on_main(std::function<void()> work) = 0;
  // Raises an exit request (exit hooks run, then the process ends). Any thread.
  virtual void request_exit(int code) = 0;
  // Runs the exit handling, then replaces the process with a fresh start.
  virtual void request_restart() = 0;
};

// Where per-user folders are; resolved from XDG variables and the home folder.
// Variables are read at each call, so a changed environment is seen at once.
struct Paths {
  std::string bundle_id;  // names the configuration folder

  Result<std::filesystem::path> app_config_dir() const;  // $XDG_CONFIG_HOME/<bundle id>
  Result<std::filesystem::path> download_dir() const;    // XDG user dir DOWNLOAD
  Result<std::filesystem::path> document_dir() const;    // XDG user dir DOCUMENTS
  // The running program as it was at start (empty when the system cannot
  // tell): after an update swaps the installed folder, the running image's
  // own path names the old, moved-away copy.
  std::filesystem::path executable() const;
  std::filesystem::path executable_dir() const;  // folder of that program
};

namespace detail {
struct AppCore;
}

class App {
 public:
  explicit App(std::shared_ptr<detail::AppCore> core);

  // Shared state registry: one value per type; the first registration wins.
  template <class T>
  bool manage(std::shared_ptr<T> value) const {
    return manage_any(typeid(T), std::make_any<std::shared_ptr<T>>(std::move(value)));
  }
  // Looking up a type that was never registered is a programming error.
  template <class T>
  T& state() const {
    return *std::any_cast<std::shared_ptr<T>>(state_any(typeid(T)));
  }
  template <class T>
  std::shared_ptr<T> try_state() const {
    const std::any* found = find_any(typeid(T));
    return found ? std::any_cast<std::shared_ptr<T>>(*found) : nullptr;
  }

  const Paths& paths() const;
  Platform& platform() const;
  boost::asio::io_context& io() const;  // the worker runtime for async work
  const std::string& version() const;   // the running application version

  std::shared_ptr<Window> window(std::string_view label) const { return platform().window(label); }
  void emit(std::string_view event, const nlohmann::json& payload) const;
  void exit(int code) const { platform().request_exit(code); }
  void restart() const { platform().request_restart(); }

 private:
  bool manage_any(std::type_index type, std::any value) const;
  const std::any& state_any(std::type_index type) const;
  const std::any* find_any(std::type_index type) const;
  std::shared_ptr<detail::AppCore> core_;
};

}  // namespace perlune::host
