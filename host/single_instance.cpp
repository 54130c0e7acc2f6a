#include "host/single_instance.hpp"

#include <fcntl.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>

#include <nlohmann/json.hpp>

#include "common/logging.hpp"

namespace perlune::host {

namespace fs = std::filesystem;
using nlohmann::json;

std::string encode_launch_message(const LaunchMessage& message) {
  json j = {{"argv", message.argv}, {"cwd", message.cwd}};
  return j.dump(-1, ' ', false, json::error_handler_t::replace);
}

Result<LaunchMessage> decode_launch_message(std::string_view text) {
  json j = json::parse(text, nullptr, false);
  if (j.is_discarded() || !j.is_object()) return fail("launch message is not a JSON object");
  auto argv = j.find("argv");
  auto cwd = j.find("cwd");
  if (argv == j.end() || !argv->is_array()) return fail("launch message has no argv list");
  if (cwd == j.end() || !cwd->is_string()) return fail("launch message has no cwd");
  LaunchMessage m;
  for (const auto& a : *argv) {
    if (!a.is_string()) return fail("launch message argv holds a non-string");
    m.argv.push_back(a.get<std::string>());
  }
  m.cwd = cwd->get<std::string>();
  return m;
}

namespace {

std::string os_error(const std::string& what) { return what + ": " + std::strerror(errno); }

Result<sockaddr_un> address_of(const fs::path& path) {
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  const std::string s = path.string();
  if (s.size() >= sizeof(addr.sun_path)) return fail("socket path is too long: " + s);
  std::memcpy(addr.sun_path, s.c_str(), s.size() + 1);
  return addr;
}

bool write_all(int fd, std::string_view data) {
  while (!data.empty()) {
    ssize_t n = ::send(fd, data.data(), data.size(), MSG_NOSIGNAL);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    data.remove_prefix(static_cast<size_t>(n));
  }
  return true;
}

// Reads until end of stream, up to `limit` bytes.
std::optional<std::string> read_all(int fd, size_t limit) {
  std::string out;
  char buf[4096];
  for (;;) {
    ssize_t n = ::recv(fd, buf, sizeof buf, 0);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return std::nullopt;
    if (n == 0) return out;
    out.append(buf, static_cast<size_t>(n));
    if (out.size() > limit) return std::nullopt;
  }
}

// Sends the message to the running copy and waits for its acknowledgement.
Result<void> hand_over(const fs::path& socket_path, const LaunchMessage& mine) {
  auto addr = address_of(socket_path);
  if (!addr) return fail(addr.error());
  // The running copy may still be setting up its socket; give it a moment.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
  for (;;) {
    int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return fail(os_error("cannot create a socket"));
    if (::connect(fd, reinterpret_cast<const sockaddr*>(&*addr), sizeof(*addr)) == 0) {
      timeval tv{5, 0};
      ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
      bool sent = write_all(fd, encode_launch_message(mine)) && ::shutdown(fd, SHUT_WR) == 0;
      auto ack = sent ? read_all(fd, 16) : std::nullopt;
      ::close(fd);
      if (!sent) return fail("the running copy did not take the launch message");
      if (!ack || *ack != "ok") return fail("the running copy did not acknowledge the launch");
      return {};
    }
    const int err = errno;
    ::close(fd);
    if (std::chrono::steady_clock::now() > deadline) {
      errno = err;
      return fail(os_error("cannot reach the running copy"));
    }
    ::usleep(50 * 1000);
  }
}

}  // namespace

Result<fs::path> single_instance_dir() {
  if (const char* run = std::getenv("XDG_RUNTIME_DIR"); run && *run == '/') return fs::path(run);
  const char* tmp = std::getenv("TMPDIR");
  fs::path base = (tmp && *tmp == '/') ? fs::path(tmp) : fs::path("/tmp");
  fs::path dir = base / ("perlune-" + std::to_string(::geteuid()));
  if (::mkdir(dir.c_str(), 0700) != 0 && errno != EEXIST)
    return fail(os_error("cannot create " + dir.string()));
  struct stat st {};
  if (::lstat(dir.c_str(), &st) != 0) return fail(os_error("cannot inspect " + dir.string()));
  // Another user could have made this folder first to catch our messages.
  if (!S_ISDIR(st.st_mode) || st.st_uid != ::geteuid() || (st.st_mode & 077) != 0)
    return fail(dir.string() + " is not a private folder of this user");
  return dir;
}

Result<std::unique_ptr<SingleInstance>> SingleInstance::acquire(const fs::path& dir,
                                                                std::string_view name,
                                                                const LaunchMessage& mine) {
  const fs::path lock_path = dir / (std::string(name) + ".lock");
  const fs::path socket_path = dir / (std::string(name) + ".sock");
  int lock_fd = ::open(lock_path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
  if (lock_fd < 0) return fail(os_error("cannot open " + lock_path.string()));
  if (::flock(lock_fd, LOCK_EX | LOCK_NB) != 0) {
    const bool held = errno == EWOULDBLOCK;
    ::close(lock_fd);
    if (!held) return fail(os_error("cannot lock " + lock_path.string()));
    auto sent = hand_over(socket_path, mine);
    if (!sent) return fail(sent.error());
    return std::unique_ptr<SingleInstance>();
  }
  // We own the lock, so any socket file left is from a copy that died.
  ::unlink(socket_path.c_str());
  auto addr = address_of(socket_path);
  if (!addr) {
    ::close(lock_fd);
    return fail(addr.error());
  }
  int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0 || ::bind(fd, reinterpret_cast<const sockaddr*>(&*addr), sizeof(*addr)) != 0 ||
      ::listen(fd, 8) != 0) {
    auto message = os_error("cannot listen on " + socket_path.string());
    if (fd >= 0) ::close(fd);
    ::close(lock_fd);
    return fail(message);
  }
  ::chmod(socket_path.c_str(), 0600);
  return std::unique_ptr<SingleInstance>(new SingleInstance(lock_fd, fd, socket_path));
}

SingleInstance::SingleInstance(int lock_fd, int listen_fd, fs::path socket_path)
    : lock_fd_(lock_fd), listen_fd_(listen_fd), socket_path_(std::move(socket_path)) {
  if (::pipe2(wake_, O_CLOEXEC) != 0) wake_[0] = wake_[1] = -1;
}

SingleInstance::~SingleInstance() {
  if (thread_.joinable()) {
    if (wake_[1] >= 0) (void)!::write(wake_[1], "x", 1);
    thread_.join();
  }
  ::unlink(socket_path_.c_str());
  ::close(listen_fd_);
  for (int fd : wake_)
    if (fd >= 0) ::close(fd);
  ::close(lock_fd_);
}

void SingleInstance::listen(std::function<void(LaunchMessage)> on_launch) {
  if (thread_.joinable() || wake_[0] < 0) return;
  on_launch_ = std::move(on_launch);
  thread_ = std::thread([this] { serve(); });
}

void SingleInstance::serve() {
  auto log = logging::get("perlune::host::single_instance");
  for (;;) {
    pollfd fds[2] = {{listen_fd_, POLLIN, 0}, {wake_[0], POLLIN, 0}};
    if (::poll(fds, 2, -1) < 0) {
      if (errno == EINTR) continue;
      return;
    }
    if (fds[1].revents != 0) return;
    if ((fds[0].revents & POLLIN) == 0) continue;
    int client = ::accept4(listen_fd_, nullptr, nullptr, SOCK_CLOEXEC);
    if (client < 0) continue;
    ucred cred{};
    socklen_t len = sizeof cred;
    if (::getsockopt(client, SOL_SOCKET, SO_PEERCRED, &cred, &len) != 0 ||
        cred.uid != ::geteuid()) {
      log->warn("ignored a launch message from another user");
      ::close(client);
      continue;
    }
    // A stalled client must not block later launches for long.
    timeval tv{2, 0};
    ::setsockopt(client, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
    auto text = read_all(client, kMaxMessage);
    auto message = text ? decode_launch_message(*text) : Result<LaunchMessage>(fail("unreadable"));
    if (message) {
      write_all(client, "ok");
      ::close(client);
      if (on_launch_) on_launch_(std::move(*message));
    } else {
      log->warn("ignored a malformed launch message: {}", message.error());
      ::close(client);
    }
  }
}

}  // namespace perlune::host
