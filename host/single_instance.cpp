#include "host/single_instance.hpp"

#include <fcntl.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include <nlohmann/json.hpp>

#include "common/json_strict.hpp"
#include "common/logging.hpp"

namespace perlune::host {

namespace fs = std::filesystem;
using nlohmann::json;

std::string encode_launch_message(const LaunchMessage& message) {
  json j = {{"argv", message.argv}, {"cwd", message.cwd}};
  return j.dump(-1, ' ', false, json::error_handler_t::replace);
}

Result<LaunchMessage> decode_launch_message(std::string_view text) {
  auto parsed = parse_bounded(text);
  if (!parsed || !parsed->is_object()) return fail("launch message is not a JSON object");
  const json& j = *parsed;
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

using Clock = std::chrono::steady_clock;

// The first copy's one-word answers to a launch message.
constexpr std::string_view kTaken = "ok";
constexpr std::string_view kTooLong = "too-long";
constexpr std::string_view kMalformed = "bad";

std::string os_error(const std::string& what) { return what + ": " + std::strerror(errno); }

Result<sockaddr_un> address_of(const fs::path& path) {
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  const std::string s = path.string();
  if (s.size() >= sizeof(addr.sun_path)) return fail("socket path is too long: " + s);
  std::memcpy(addr.sun_path, s.c_str(), s.size() + 1);
  return addr;
}

int millis_left(Clock::time_point deadline) {
  const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
  return static_cast<int>(std::clamp<std::int64_t>(left.count(), 0, 60 * 1000));
}

// Waits until `fd` is ready for `events` or the deadline passes.
bool wait_for(int fd, short events, Clock::time_point deadline) {
  for (;;) {
    pollfd p{fd, events, 0};
    const int n = ::poll(&p, 1, millis_left(deadline));
    if (n < 0 && errno == EINTR) continue;
    return n > 0;
  }
}

// One attempt at handing the launch over on a non-blocking socket.
struct Attempt {
  enum class Kind { Taken, Refused, Retry };
  Kind kind = Kind::Retry;
  std::string reason;
};

Attempt try_hand_over(const sockaddr_un& addr, std::string_view text, Clock::time_point deadline) {
  const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
  if (fd < 0) return {Attempt::Kind::Retry, os_error("cannot create a socket")};
  struct Closer {
    int fd;
    ~Closer() { ::close(fd); }
  } closer{fd};
  // A Unix socket connects at once or not at all (EAGAIN: its queue is full).
  if (::connect(fd, reinterpret_cast<const sockaddr*>(&addr), sizeof addr) != 0)
    return {Attempt::Kind::Retry, os_error("cannot reach the running copy")};
  const Attempt silent{Attempt::Kind::Retry, "the running copy does not answer"};
  while (!text.empty()) {
    const ssize_t n = ::send(fd, text.data(), text.size(), MSG_NOSIGNAL);
    if (n > 0) {
      text.remove_prefix(static_cast<size_t>(n));
    } else if (n < 0 && errno == EINTR) {
      continue;
    } else if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
      if (!wait_for(fd, POLLOUT, deadline)) return silent;
    } else {
      return {Attempt::Kind::Retry, os_error("the running copy did not take the launch message")};
    }
  }
  if (::shutdown(fd, SHUT_WR) != 0)
    return {Attempt::Kind::Retry, os_error("the running copy did not take the launch message")};
  std::string answer;
  char buf[32];
  for (;;) {
    const ssize_t n = ::recv(fd, buf, sizeof buf, 0);
    if (n > 0) {
      answer.append(buf, static_cast<size_t>(n));
      if (answer.size() > 16) break;
    } else if (n == 0) {
      break;
    } else if (errno == EINTR) {
      continue;
    } else if (errno == EAGAIN || errno == EWOULDBLOCK) {
      if (!wait_for(fd, POLLIN, deadline)) return silent;
    } else {
      return {Attempt::Kind::Retry, os_error("the running copy did not acknowledge the launch")};
    }
  }
  if (answer == kTaken) return {Attempt::Kind::Taken, ""};
  if (answer == kTooLong)
    return {Attempt::Kind::Refused, "the launch arguments are too long for the running copy"};
  if (!answer.empty())
    return {Attempt::Kind::Refused, "the running copy refused the launch message"};
  return {Attempt::Kind::Retry, "the running copy did not acknowledge the launch"};
}

// Hands the launch to the running copy, trying again briefly while it does
// not answer (it may still be starting, or busy for a moment).
Acquired hand_over(const fs::path& socket_path, const LaunchMessage& mine,
                   std::chrono::milliseconds budget) {
  Acquired out;
  out.outcome = Acquired::Outcome::NotAnswered;
  const std::string text = encode_launch_message(mine);
  if (text.size() > SingleInstance::kMaxMessage) {
    out.reason = "the launch arguments are too long to hand to the running copy";
    return out;
  }
  // Nothing the running copy could answer on: waiting would not help.
  struct stat st {};
  if (::lstat(socket_path.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) {
    out.reason = socket_path.string() + " is a folder, not the running copy's socket";
    return out;
  }
  auto addr = address_of(socket_path);
  if (!addr) {
    out.reason = addr.error();
    return out;
  }
  const auto deadline = Clock::now() + budget;
  for (;;) {
    Attempt attempt = try_hand_over(*addr, text, deadline);
    if (attempt.kind == Attempt::Kind::Taken) {
      out.outcome = Acquired::Outcome::HandedOver;
      return out;
    }
    out.reason = std::move(attempt.reason);
    if (attempt.kind == Attempt::Kind::Refused || Clock::now() >= deadline) return out;
    ::usleep(50 * 1000);
  }
}

void answer(int fd, std::string_view word) {
  // The client waits for the answer with an empty receive buffer, so two
  // to eight bytes always fit; a client that left has nothing to be told.
  (void)!::send(fd, word.data(), word.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
}

// The listening socket at `path`; any socket file left there is from a copy
// that died (the caller holds the lock). Anything else there stays.
Result<int> listen_on(const fs::path& path) {
  struct stat st {};
  if (::lstat(path.c_str(), &st) == 0) {
    if (S_ISDIR(st.st_mode)) return fail(path.string() + " is a folder, not a socket");
    ::unlink(path.c_str());
  }
  auto addr = address_of(path);
  if (!addr) return fail(addr.error());
  int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0 || ::bind(fd, reinterpret_cast<const sockaddr*>(&*addr), sizeof(*addr)) != 0 ||
      ::listen(fd, 8) != 0) {
    auto message = os_error("cannot listen on " + path.string());
    if (fd >= 0) ::close(fd);
    return fail(message);
  }
  ::chmod(path.c_str(), 0600);
  // The listener accepts until the queue is empty, so it must not block.
  ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) | O_NONBLOCK);
  return fd;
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

Result<Acquired> SingleInstance::acquire(const fs::path& dir, std::string_view name,
                                         const LaunchMessage& mine,
                                         std::chrono::milliseconds hand_over_time) {
  const fs::path lock_path = dir / (std::string(name) + ".lock");
  const fs::path socket_path = dir / (std::string(name) + ".sock");
  // Without the lock nothing can tell whether a copy runs, so a lock that
  // cannot be had is an error, never a reason to run unchecked.
  int lock_fd = ::open(lock_path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
  if (lock_fd < 0) {
    if (errno == ELOOP) return fail(lock_path.string() + " is a symbolic link, not a lock file");
    return fail(os_error("cannot open " + lock_path.string()));
  }
  struct stat lock_st {};
  if (::fstat(lock_fd, &lock_st) != 0 || !S_ISREG(lock_st.st_mode)) {
    ::close(lock_fd);
    return fail(lock_path.string() + " is not a lock file");
  }
  if (::flock(lock_fd, LOCK_EX | LOCK_NB) != 0) {
    const bool held = errno == EWOULDBLOCK;
    ::close(lock_fd);
    if (!held) return fail(os_error("cannot lock " + lock_path.string()));
    // A copy runs: whatever the hand-over gives, this one is not the first.
    return hand_over(socket_path, mine, hand_over_time);
  }
  // We own the lock, so this is the first copy whatever happens to the
  // socket: a later copy finds the lock held and never runs beside us.
  Acquired first;
  auto listening = listen_on(socket_path);
  if (!listening) {
    first.reason = "later launches cannot be handed over: " + listening.error();
    first.owner.reset(new SingleInstance(lock_fd, -1, socket_path));
    return first;
  }
  first.owner.reset(new SingleInstance(lock_fd, *listening, socket_path));
  return first;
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
  if (listen_fd_ >= 0) {
    ::unlink(socket_path_.c_str());
    ::close(listen_fd_);
  }
  for (int fd : wake_)
    if (fd >= 0) ::close(fd);
  ::close(lock_fd_);
}

void SingleInstance::listen(std::function<void(LaunchMessage)> on_launch) {
  if (thread_.joinable() || wake_[0] < 0 || listen_fd_ < 0) return;
  on_launch_ = std::move(on_launch);
  thread_ = std::thread([this] { serve(); });
}

void SingleInstance::serve() {
  auto log = logging::get("perlune::host::single_instance");
  struct Client {
    int fd;
    std::string text;
    Clock::time_point deadline;
  };
  std::vector<Client> clients;
  auto drop = [&](size_t i) {
    ::close(clients[i].fd);
    clients.erase(clients.begin() + static_cast<std::ptrdiff_t>(i));
  };
  for (;;) {
    std::vector<pollfd> fds = {{listen_fd_, POLLIN, 0}, {wake_[0], POLLIN, 0}};
    auto next_deadline = Clock::time_point::max();
    for (const Client& c : clients) {
      fds.push_back({c.fd, POLLIN, 0});
      next_deadline = std::min(next_deadline, c.deadline);
    }
    const int timeout = clients.empty() ? -1 : millis_left(next_deadline);
    if (::poll(fds.data(), fds.size(), timeout) < 0) {
      if (errno == EINTR) continue;
      break;
    }
    if (fds[1].revents != 0) break;

    // Read what each client has sent so far; a whole message ends with the
    // client's end of stream. Walk backwards so erasing keeps the indices.
    for (size_t i = clients.size(); i-- > 0;) {
      if (fds[i + 2].revents == 0) continue;
      Client& c = clients[i];
      bool finished = false;
      bool failed = false;
      char buf[4096];
      for (;;) {
        const ssize_t n = ::recv(c.fd, buf, sizeof buf, MSG_DONTWAIT);
        if (n > 0) {
          c.text.append(buf, static_cast<size_t>(n));
          if (c.text.size() > kMaxMessage) break;
          continue;
        }
        if (n == 0) finished = true;
        if (n < 0 && errno == EINTR) continue;
        if (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK) failed = true;
        break;
      }
      if (c.text.size() > kMaxMessage) {
        log->warn("ignored a launch message longer than {} bytes", kMaxMessage);
        answer(c.fd, kTooLong);
        drop(i);
      } else if (failed) {
        drop(i);
      } else if (finished) {
        auto message = decode_launch_message(c.text);
        if (!message) {
          log->warn("ignored a malformed launch message: {}", message.error());
          answer(c.fd, kMalformed);
          drop(i);
          continue;
        }
        answer(c.fd, kTaken);
        drop(i);
        if (on_launch_) on_launch_(std::move(*message));
      }
    }

    const auto now = Clock::now();
    for (size_t i = clients.size(); i-- > 0;) {
      if (clients[i].deadline > now) continue;
      log->warn("dropped a launch message that was not complete within {} ms",
                kClientDeadline.count());
      drop(i);
    }

    if ((fds[0].revents & POLLIN) == 0) continue;
    for (;;) {
      const int client = ::accept4(listen_fd_, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
      if (client < 0) {
        if (errno == EINTR) continue;
        break;  // EAGAIN: the queue is empty; anything else: try at the next wake
      }
      ucred cred{};
      socklen_t len = sizeof cred;
      if (::getsockopt(client, SOL_SOCKET, SO_PEERCRED, &cred, &len) != 0 ||
          cred.uid != ::geteuid()) {
        log->warn("ignored a launch message from another user");
        ::close(client);
        continue;
      }
      if (clients.size() >= kMaxClients) {
        log->warn("too many launch messages at once; dropped the oldest");
        drop(0);
      }
      clients.push_back({client, {}, Clock::now() + kClientDeadline});
    }
  }
  for (const Client& c : clients) ::close(c.fd);
}

}  // namespace perlune::host
