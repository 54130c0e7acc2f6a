#pragma once
// One running copy per user: the first copy owns a lock file and a Unix
// socket; a later copy hands its argument list and working directory over
// and ends. Portable POSIX; no GUI toolkit.
#include <atomic>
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

class SingleInstance {
 public:
  static constexpr size_t kMaxMessage = 1 << 20;

  // Becomes the first copy (returns the owner) or hands `mine` over to the
  // copy that runs and returns nullptr. Fails when neither works.
  static Result<std::unique_ptr<SingleInstance>> acquire(const std::filesystem::path& dir,
                                                         std::string_view name,
                                                         const LaunchMessage& mine);

  ~SingleInstance();
  SingleInstance(const SingleInstance&) = delete;
  SingleInstance& operator=(const SingleInstance&) = delete;

  // Starts answering later copies; `on_launch` runs on the listener's own
  // thread. Messages from other users are dropped.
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
