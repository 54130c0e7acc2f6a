#pragma once
// One running copy per user: the first copy owns a lock file and a Unix
// socket; a later copy hands its argument list and working directory over
// and ends. Portable POSIX; no GUI toolkit.
#include <atomic>
#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "common/result.hpp"

namespace perlune::host {

struct LaunchMessage {
  std::vector<std::string> argv;
  std::string cwd;
  bool operator==(const LaunchMessage&) const = default;
};

// One JSON object: {"argv": [...], "cwd": "..."}.
std::string encode_launch_message(const LaunchMessage& message);
Result<LaunchMessage> decode_launch_message(std::string_view text);

// The folder for the lock and socket: $XDG_RUNTIME_DIR, otherwise a private
// folder under the temporary directory that is created (mode 0700) and
// checked to belong to this user.
Result<std::filesystem::path> single_instance_dir();

class SingleInstance;

// What a start found: it is the first copy, it handed its launch to the copy
// that runs, or a copy runs (it holds the lock) but did not take the launch
// (stopped, hung, or refusing the message). In the last case this start must
// not run a second copy; `reason` says what went wrong. A first copy that
// could not open its socket still owns the lock (later copies find it and do
// not run); `reason` then says why they cannot hand their launch over.
struct Acquired {
  enum class Outcome { First, HandedOver, NotAnswered };
  Outcome outcome = Outcome::First;
  std::unique_ptr<SingleInstance> owner;  // First only
  std::string reason;                     // NotAnswered, or First without a socket
};

class SingleInstance {
 public:
  // The largest launch message either side handles.
  static constexpr size_t kMaxMessage = 1 << 20;
  // The whole time one client has to send its message, however it trickles.
  static constexpr std::chrono::milliseconds kClientDeadline{2000};
  // Clients served at once; a further one pushes out the oldest.
  static constexpr size_t kMaxClients = 16;
  // How long a later copy keeps trying to hand its launch over.
  static constexpr std::chrono::milliseconds kHandOverTime{5000};

  // Becomes the first copy or hands `mine` over to the copy that runs.
  // Fails only when it cannot tell: the lock cannot be opened or taken (a
  // symbolic link or anything but a file stands at its name). The caller
  // must then not run, as a copy may.
  static Result<Acquired> acquire(const std::filesystem::path& dir, std::string_view name,
                                  const LaunchMessage& mine,
                                  std::chrono::milliseconds hand_over_time = kHandOverTime);

  ~SingleInstance();
  SingleInstance(const SingleInstance&) = delete;
  SingleInstance& operator=(const SingleInstance&) = delete;

  // Starts answering later copies; `on_launch` runs on the listener's own
  // thread. Messages from other users are dropped. Clients are served side
  // by side, each within kClientDeadline, so a stalled one holds up no other.
  void listen(std::function<void(LaunchMessage)> on_launch);

 private:
  SingleInstance(int lock_fd, int listen_fd, std::filesystem::path socket_path);
  void serve();

  int lock_fd_;
  int listen_fd_;
  int wake_[2] = {-1, -1};
  std::filesystem::path socket_path_;
  std::function<void(LaunchMessage)> on_launch_;
  std::thread thread_;
};

}  // namespace perlune::host
